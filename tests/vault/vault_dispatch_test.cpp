// The vault commands as the page calls them: by name, with JSON arguments, through the
// dispatcher (task commands answer from their task). Touches the OS key store if there is one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"

namespace zorva::vault {
namespace {

struct NullSink : EventSink {
    void emit(std::string_view, std::string) override {}
};

class VaultDispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("zorva-vault-dispatch-" + std::to_string(rd()) + std::to_string(rd()));
        auto states = app::setup(dir_);
        ASSERT_TRUE(states) << states.error();
        app_.emplace(std::make_shared<app::Runtime>(), *states, std::make_shared<NullSink>());
    }
    void TearDown() override {
        if (app_) (void)call("vault_lock", "{}");
        app_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    app::CommandAnswer call(const std::string& name, const std::string& args) {
        auto promise = std::make_shared<std::promise<app::CommandAnswer>>();
        auto future = promise->get_future();
        auto parsed = app::CommandArgs::parse(args);
        EXPECT_TRUE(parsed) << args;
        const bool handled = app::dispatch_command(
            *app_, {name, std::move(*parsed),
                    [promise](app::CommandAnswer a) { promise->set_value(std::move(a)); }});
        EXPECT_TRUE(handled) << name;
        if (!handled || future.wait_for(std::chrono::seconds(600)) != std::future_status::ready) {
            ADD_FAILURE() << name << " was not answered";
            return {};
        }
        return future.get();
    }
    std::string ok(const std::string& name, const std::string& args = "{}") {
        auto a = call(name, args);
        EXPECT_TRUE(a.ok) << name << " " << args << ": " << a.text;
        return a.text;
    }
    std::string err(const std::string& name, const std::string& args = "{}") {
        auto a = call(name, args);
        EXPECT_FALSE(a.ok) << name << " " << args << ": " << a.text;
        return a.text;
    }

    std::filesystem::path dir_;
    std::optional<app::AppHandle> app_;
};

TEST_F(VaultDispatch, CommandsAnswerTheirValuesAndTexts) {
    EXPECT_EQ(ok("vault_status"), "\"uninitialized\"");
    EXPECT_EQ(err("vault_verify_password", R"({"masterPassword":"anything"})"),
              "vault is not initialized yet");
    EXPECT_EQ(err("vault_unlock", R"({"masterPassword":"anything"})"),
              "vault is not initialized yet");
    EXPECT_EQ(err("vault_setup", "{}"),
              "invalid args `masterPassword` for command `vault_setup`: command vault_setup "
              "missing required key masterPassword");
    EXPECT_EQ(err("vault_setup", R"({"masterPassword":"1234567"})"),
              "master password must be at least 8 characters");
    EXPECT_EQ(ok("vault_setup", R"({"masterPassword":"12345678"})"), "null");
    EXPECT_EQ(ok("vault_status"), "\"unlocked\"");
    EXPECT_EQ(err("vault_setup", R"({"masterPassword":"1"})"), "vault is already initialized");
    EXPECT_EQ(ok("vault_verify_password", R"({"masterPassword":"12345678"})"), "true");
    EXPECT_EQ(ok("vault_verify_password", R"({"masterPassword":"12345679"})"), "false");

    ok("create_project", R"({"name":"p","color":"#fff"})");
    const std::string vm = ok("create_vm", R"({"projectId":1,"name":"m","host":"h","port":22,)"
                                           R"("protocol":"ssh","tags":[]})");
    ASSERT_NE(vm.find("\"id\":1"), std::string::npos) << vm;
    EXPECT_EQ(ok("add_credential", R"({"vmId":1,"username":" bob ","secret":"pw",)"
                                   R"("secretType":"password","passphrase":null})"),
              R"({"id":1,"vm_id":1,"username":"bob","secret_type":"password"})");
    EXPECT_TRUE(err("add_credential", R"({"vmId":"1","username":"bob","secret":"pw",)"
                                      R"("secretType":"password"})")
                    .starts_with("invalid args `vmId` for command `add_credential`: "));
    EXPECT_EQ(err("add_credential", R"({"vmId":1,"username":"bob","secret":"pw",)"
                                    R"("secretType":"ssh-key"})"),
              "secret_type must be 'password' or 'ssh_key'");

    // Without a Secret Service the lock still locks and answers the keychain's text.
    const auto locked = call("vault_lock", "{}");
    EXPECT_TRUE(locked.ok ? locked.text == "null" : locked.text.starts_with("os keychain error: "))
        << locked.text;
    EXPECT_EQ(ok("vault_status"), "\"locked\"");
    EXPECT_EQ(err("add_credential", R"({"vmId":1,"username":"c","secret":"pw",)"
                                    R"("secretType":"password"})"),
              "vault is locked");
    EXPECT_EQ(err("vault_unlock", R"({"masterPassword":"wrong-one"})"), "wrong master password");
    EXPECT_EQ(
        err("vault_change_password", R"({"currentPassword":"wrong-one","newPassword":"abcdefgh"})"),
        "wrong master password");
    EXPECT_EQ(
        ok("vault_change_password", R"({"currentPassword":"12345678","newPassword":"abcdefgh"})"),
        "null");
    EXPECT_EQ(ok("vault_status"), "\"unlocked\"");
    EXPECT_EQ(ok("vault_verify_password", R"({"masterPassword":"abcdefgh"})"), "true");
}

}  // namespace
}  // namespace zorva::vault
