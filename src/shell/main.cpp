// The desktop program's entry: everything happens in run, on this thread, which becomes the UI
// thread.
#include "shell/run.hpp"

int main(int argc, char** argv) {
    zorva::shell::run(argc, argv);
}
