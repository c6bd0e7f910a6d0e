// The inventory commands through the dispatcher against a fresh store: their checks and check
// order, trimming, the store's texts passed on unchanged, and what deletes take with them.
#include "db/inventory.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "test_app.hpp"

namespace zorva::app {
namespace {

// Runs the inventory commands by name and reads their answers as JSON, so each test goes through
// decoding, the command's checks and the store. The helpers create projects and machines with
// commands; store() goes past the dispatcher and is used to set up or inspect records directly,
// such as host keys and credentials. Ids are taken from the answers and handed on to later calls.
class Inventory : public test::AppTest {
  protected:
    Json json_ok(const std::string& cmd, const std::string& args = "{}") {
        return Json::parse(ok(cmd, args));
    }
    std::int64_t new_project(const std::string& name) {
        return json_ok("create_project", Json{{"name", name}, {"color", "#fff"}}.dump())["id"];
    }
    // Builds the arguments without checking them. The port is a plain int and the names are passed
    // as they are, so the tests can send values the command must refuse.
    std::string vm_args(std::int64_t project, const std::string& name, const std::string& host,
                        int port, const std::string& protocol = "ssh") {
        return Json{{"projectId", project}, {"name", name},
                    {"host", host},         {"port", port},
                    {"protocol", protocol}, {"tags", Json::array({"web", "db"})}}
            .dump();
    }
    std::int64_t new_vm(std::int64_t project, const std::string& name, const std::string& host) {
        return json_ok("create_vm", vm_args(project, name, host, 22))["id"];
    }
    db::Db& store() { return *app_->states().db; }
};

TEST_F(Inventory, ProjectsAreTrimmedCheckedAndListedByName) {
    // Only the ends are trimmed: the two spaces inside the name survive, while the trailing space
    // and tab go. An empty colour is accepted.
    auto p = json_ok("create_project", R"({"name":"  web  farm \t","color":""})");
    EXPECT_EQ(p["name"], "web  farm");
    EXPECT_EQ(p["color"], "");
    // The id comes first although color would sort before it, so the answer keeps the order in
    // which the keys were written.
    EXPECT_EQ(p.begin().key(), "id");
    EXPECT_TRUE(p["created_at"].is_string());

    // The last text is a no-break space and an em space, so trimming has to know Unicode blanks
    // and not only the ASCII ones.
    for (const char* blank : {"", "   ", "\t\n", "\u00a0\u2003"}) {
        EXPECT_EQ(err("create_project", Json{{"name", blank}, {"color", "x"}}.dump()),
                  "project name must not be empty");
        // Refused before the id is looked at.
        EXPECT_EQ(err("update_project", Json{{"id", 999}, {"name", blank}, {"color", "x"}}.dump()),
                  "project name must not be empty");
    }
    // With a usable name the command gets as far as the id, and the unknown project is reported.
    EXPECT_EQ(err("update_project", R"({"id":99,"name":"x","color":"y"})"),
              "not found: project 99");
    auto changed = json_ok("update_project",
                           Json{{"id", p["id"]}, {"name", " Alpha "}, {"color", "red"}}.dump());
    EXPECT_EQ(changed["name"], "Alpha");
    EXPECT_EQ(changed["color"], "red");
    // Names that differ only in case are two separate projects.
    new_project("alpha");
    auto all = json_ok("list_projects");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["name"], "Alpha");
    EXPECT_EQ(all[1]["name"], "alpha");
}

TEST_F(Inventory, MachineChecksComeInTheirOrder) {
    auto project = new_project("p");
    struct Case {
        std::string args;
        std::string failure;
    };
    // The first row has a blank name and port 0 and reports the name, so the text check precedes
    // the port check. The second has an ideographic space as its host. The last passes both checks
    // and is stopped by the store's foreign key.
    const Case cases[] = {
        {vm_args(project, " ", "h", 0), "vm name and host must not be empty"},
        {vm_args(project, "n", "\u3000", 22), "vm name and host must not be empty"},
        {vm_args(project, "n", "h", 0), "port must be between 1 and 65535"},
        {vm_args(project + 100, "n", "h", 22), "database error: FOREIGN KEY constraint failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(err("create_vm", c.args), c.failure) << c.args;
    auto bad_protocol = err("create_vm", vm_args(project, "n", "h", 22, "telnet"));
    // The protocol is refused by the store. Only the start of the text is compared, since the rest
    // is the database's own wording.
    EXPECT_EQ(bad_protocol.rfind("database error: ", 0), 0u) << bad_protocol;
    // None of the refused calls left a row behind.
    EXPECT_EQ(json_ok("list_vms", Json{{"projectId", project}}.dump()), Json::array());

    auto vm = json_ok("create_vm", vm_args(project, "  box ", " 10.0.0.1 ", 65535, "rdp"));
    // The id is chosen by the store, so it is taken from the answer and put into the expected
    // text. Comparing the dumped forms checks the order of the keys along with their values; 65535
    // is the highest port allowed.
    EXPECT_EQ(vm.dump(), Json::parse(R"({"id":)" + std::to_string(vm["id"].get<int>()) +
                                     R"(,"project_id":)" + std::to_string(project) +
                                     R"(,"name":"box","host":"10.0.0.1","port":65535,)"
                                     R"("protocol":"rdp","tags":["web","db"],)"
                                     R"("last_connected_at":null})")
                             .dump());
}

TEST_F(Inventory, UpdateVmChecksTheProjectFirstAndKeepsProtocol) {
    auto a = new_project("a");
    auto b = new_project("b");
    auto vm = json_ok("create_vm", vm_args(a, "n", "h", 22, "vnc"))["id"].get<std::int64_t>();
    // Gives the machine a connection time, so that the check after the update can show that the
    // update does not clear it.
    ASSERT_TRUE(db::vm_touch_connected(store(), vm).has_value());

    // The arguments contain no protocol, because update_vm does not take one.
    auto update = [&](std::int64_t id, std::int64_t project, const char* name = "m",
                      int port = 2222) {
        return Json{{"id", id},     {"name", name},          {"host", "h2"},
                    {"port", port}, {"tags", Json::array()}, {"projectId", project}}
            .dump();
    };
    // Neither the project nor the machine exists, and the project is the one reported.
    EXPECT_EQ(err("update_vm", update(999, 999)), "that project no longer exists");
    EXPECT_EQ(err("update_vm", update(999, b)), "not found: vm 999");
    // Here the name is blank, the port is 0 and the project is unknown. The full order is
    // therefore text, port, project, machine.
    EXPECT_EQ(err("update_vm", update(vm, 999, " ", 0)), "vm name and host must not be empty");
    EXPECT_EQ(err("update_vm", update(vm, 999, "m", 0)), "port must be between 1 and 65535");

    auto moved = json_ok("update_vm", update(vm, b));
    // The machine moves to the other project and takes the new port and the empty tag list, while
    // its protocol and connection time stay as they were.
    EXPECT_EQ(moved["project_id"], b);
    EXPECT_EQ(moved["protocol"], "vnc");
    EXPECT_EQ(moved["port"], 2222);
    EXPECT_EQ(moved["tags"], Json::array());
    EXPECT_TRUE(moved["last_connected_at"].is_string());
    EXPECT_EQ(json_ok("list_vms", Json{{"projectId", a}}.dump()).size(), 0u);
    EXPECT_EQ(json_ok("list_vms", Json{{"projectId", b}}.dump()).size(), 1u);
}

TEST_F(Inventory, DeletesAndHostKeys) {
    auto p = new_project("p");
    auto vm1 = new_vm(p, "one", "shared.example");
    auto vm2 = new_vm(p, "two", "shared.example");
    // A trusted key is stored under host and port, not under a machine. Both machines were created
    // with port 22, so this one entry serves them both.
    ASSERT_TRUE(db::known_host_upsert(store(), "shared.example", 22, "ssh-ed25519", "AAAA"));
    auto cred = db::credential_insert(store(), vm1, "root", db::Bytes{1, 2, 3}, "password", {});
    ASSERT_TRUE(cred.has_value()) << cred.error().text();

    auto creds = json_ok("list_credentials", Json{{"vmId", vm1}}.dump());
    ASSERT_EQ(creds.size(), 1u);
    // The listing is compared as a whole, which shows that the stored secret bytes are not part of
    // it.
    Json want = {
        {"id", cred->id}, {"vm_id", vm1}, {"username", "root"}, {"secret_type", "password"}};
    EXPECT_EQ(creds[0].dump(), want.dump());
    // An unknown machine gives an empty list, not a refusal.
    EXPECT_EQ(json_ok("list_credentials", R"({"vmId":-4})"), Json::array());

    // One trusted key per host and port: forgetting it through one machine forgets it for both.
    EXPECT_EQ(ok("forget_host_key", Json{{"vmId", vm2}}.dump()), "null");
    // The outer value says that the lookup worked, the inner optional whether a key was found, so
    // an absent key is not an error.
    EXPECT_FALSE(db::known_host_get(store(), "shared.example", 22).value().has_value());
    EXPECT_EQ(ok("forget_host_key", Json{{"vmId", vm1}}.dump()), "null");  // none left: fine

    EXPECT_EQ(ok("delete_credential", Json{{"id", cred->id}}.dump()), "null");
    // Deleting a second time is refused, unlike forgetting a host key that is already gone.
    EXPECT_EQ(err("delete_credential", Json{{"id", cred->id}}.dump()),
              "not found: credential " + std::to_string(cred->id));

    EXPECT_EQ(ok("delete_vm", Json{{"id", vm2}}.dump()), "null");
    EXPECT_EQ(err("delete_vm", Json{{"id", vm2}}.dump()), "not found: vm " + std::to_string(vm2));

    // A project takes its machines with it; the trusted keys stay with their host.
    ASSERT_TRUE(db::known_host_upsert(store(), "shared.example", 22, "ssh-ed25519", "BBBB"));
    // The machine vm1 is still in the project at this point, so its removal below is the work of
    // this call.
    EXPECT_EQ(ok("delete_project", Json{{"id", p}}.dump()), "null");
    EXPECT_EQ(json_ok("list_vms", Json{{"projectId", p}}.dump()), Json::array());
    EXPECT_EQ(json_ok("list_projects"), Json::array());
    // The command finds the host through the machine, so once the machine is gone it refuses,
    // although the key is still stored.
    EXPECT_EQ(err("forget_host_key", Json{{"vmId", vm1}}.dump()),
              "not found: vm " + std::to_string(vm1));
    EXPECT_TRUE(db::known_host_get(store(), "shared.example", 22).value().has_value());
    EXPECT_EQ(err("delete_project", Json{{"id", p}}.dump()),
              "not found: project " + std::to_string(p));
}

}  // namespace
}  // namespace zorva::app
