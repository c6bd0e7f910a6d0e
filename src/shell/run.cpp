#include "shell/run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <source_location>
#include <string>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "common/platform.hpp"
#include "common/task_group.hpp"
#include "shell/app_context.hpp"
#include "shell/desktop_platform.hpp"
#include "shell/startup_trace.hpp"
#include "shell/window.hpp"

namespace zorva::shell {

namespace {

constexpr int FAILURE_STATUS = app::SETUP_FAILURE_STATUS;
constexpr std::size_t CONTEXT_STACK = 8388608;

// An unrecoverable start-up error: the message with the thread and source location, then the
// process ends at once. No dialog: the window that was already shown goes with the process.
[[noreturn]] void fatal(const std::string& message,
                        std::source_location where = std::source_location::current()) {
    std::fprintf(stderr, "thread 'main' failed at %s:%u:%u:\n%s\n", where.file_name(), where.line(),
                 where.column(), message.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    _exit(FAILURE_STATUS);
}

struct ContextJob {
    std::optional<AppContext> ctx;
    bool failed = false;
};

void* build_context_thread(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    try {
        job->ctx = build_app_context();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, which start-up waits for.
AppContext build_context_on_own_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_STACK);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc) +
              " (os error " + std::to_string(rc) + ")");
    pthread_join(thread, nullptr);
    if (job.failed || !job.ctx) {
        std::fprintf(stderr, "the generated application context failed while it was being built\n");
        std::fflush(stderr);
        _exit(FAILURE_STATUS);
    }
    return *job.ctx;
}

bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

void run(int argc, char** argv) {
    startup_trace_begin();
    // Platform facilities, before anything can raise a notification or open a file.
    platform().notifier = make_desktop_notifier();
    platform().opener = make_desktop_opener();

    AppContext ctx = build_context_on_own_thread();
    startup_mark("context");

    g_set_prgname(std::string(PACKAGE_NAME).c_str());
    g_set_application_name(std::string(PRODUCT_TITLE).c_str());
    GError* init_error = nullptr;
    if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &init_error)) {
        std::string why = init_error ? init_error->message : "cannot open the display";
        if (init_error) g_error_free(init_error);
        fatal("error while running the application: Init(\"" + why + "\")");
    }
    startup_mark("toolkit");

    WindowOptions options;
    // Test hook: bridge traffic on standard output, the page's console on standard error.
    options.trace = env_flag("ZORVA_SHELL_TRACE");
    // Test hook: the smoke test's page probe, a script file of its own, run after each load.
    if (const char* probe = std::getenv("ZORVA_SHELL_PROBE"); options.trace && probe && *probe) {
        std::ifstream in(probe, std::ios::binary);
        options.page_script.assign(std::istreambuf_iterator<char>(in), {});
        if (!in) std::fprintf(stderr, "could not read the page probe %s\n", probe);
    }
    auto data_dir = app::app_data_dir();
    if (data_dir) options.web_data_dir = *data_dir / "webview";

    // Lives until the process ends; the process never tears it down.
    auto* window = new MainWindow(ctx, options);
    window->show();
    startup_mark("window-shown");

    // The set-up step runs on this thread before the event loop: no command can be delivered
    // until it has returned.
    auto states = app::setup();
    if (!states) fatal(app::setup_failure_text(states.error()));
    startup_mark("setup");

    window->attach_page();
    auto runtime = std::make_shared<app::Runtime>();
    app::AppHandle handle(runtime, *states, window->bridge());
    window->bridge()->set_command_handler(
        [handle](const std::string& name, const std::string& args_json, Responder respond) {
            auto args = app::CommandArgs::parse(args_json);
            app::CommandRequest request{
                name, args ? std::move(*args) : app::CommandArgs(),
                [respond](app::CommandAnswer a) {
                    respond(a.ok ? TextResult<std::string>(std::move(a.text))
                                 : TextResult<std::string>(fail(std::move(a.text))));
                }};
            if (!app::dispatch_command(handle, std::move(request)))
                respond(fail(app::command_not_found_text(name)));
        });
    app::start_background_loops(handle);
    window->set_page_reload_handler([states = *states, runtime] {
        runtime->spawn_task([states](std::stop_token) { app::close_page_sessions(*states); });
    });
    // The store's last checkpoint is bounded and never holds the exit.
    add_exit_step("store checkpoint",
                  [states = *states](auto) { app::checkpoint_store_at_exit(*states); });

    startup_mark("main-loop");
    gtk_main();
    // Closing the window ends the program (normally straight from the close request): running
    // tasks are asked to stop and the exit steps run, within the exit bound.
    exit_process(0);
}

}  // namespace zorva::shell
