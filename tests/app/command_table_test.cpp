// Walks the command table and checks every row against the list of the program's 91 commands:
// where it runs, the states it takes and its arguments with their kinds, in order.
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/answer_kind.hpp"
#include "db/records.hpp"

namespace zorva::app {
namespace {

// One command as plain text. states_of and args_of render a table row into the same format, so
// spacing and order count: commas without spaces, and app,db differs from db,app. An empty string
// means none.
struct Expected {
    const char* name;
    Runs runs;
    const char* states;  // keys in the order taken
    const char* args;    // key:kind in decoding order; "?" marks an optional argument
};

constexpr Runs U = Runs::Ui;
constexpr Runs T = Runs::Task;

// A command added to the table needs a row here, or the lookup in EveryRowMatchesTheListOfCommands
// stops that test; the totals asserted there, 91 rows and 29 on Runs::Task, change with it. The
// twelve inventory commands have to stay first, because the test reads them by index 0 to 11.
const Expected COMMANDS[] = {
    // Inventory
    {"ping", U, "", ""},
    {"list_projects", U, "db", ""},
    {"create_project", U, "db", "name:text,color:text"},
    {"update_project", U, "db", "id:s64,name:text,color:text"},
    {"delete_project", U, "db", "id:s64"},
    {"list_vms", U, "db", "projectId:s64"},
    {"create_vm", U, "db",
     "projectId:s64,name:text,host:text,port:u16,protocol:text,tags:text list"},
    {"update_vm", U, "db", "id:s64,name:text,host:text,port:u16,tags:text list,projectId:s64"},
    {"delete_vm", U, "app,db", "id:s64"},
    {"list_credentials", U, "db", "vmId:s64"},
    {"delete_credential", U, "app,db", "id:s64"},
    {"forget_host_key", U, "db", "vmId:s64"},
    // Vault
    {"vault_status", U, "db,vault", ""},
    {"vault_setup", T, "db,vault", "masterPassword:text"},
    {"vault_unlock", T, "db,vault", "masterPassword:text"},
    {"vault_lock", U, "app,vault", ""},
    {"vault_verify_password", U, "db", "masterPassword:text"},
    {"vault_change_password", T, "db,vault", "currentPassword:text,newPassword:text"},
    {"vault_try_auto_unlock", U, "db,vault", ""},
    {"add_credential", U, "db,vault",
     "vmId:s64,username:text,secret:text,secretType:text,passphrase:?text"},
    // Terminal and import
    {"ssh_connect", T, "app,db,vault,manager", "vmId:s64,credentialId:s64,cols:u32,rows:u32"},
    {"ssh_send_data", U, "manager", "sessionId:u64,data:text"},
    {"ssh_resize", U, "manager", "sessionId:u64,cols:u32,rows:u32"},
    {"ssh_disconnect", U, "manager", "sessionId:u64"},
    {"ssh_config_preview", U, "", "path:?text"},
    // SFTP
    {"sftp_open", T, "app,db,vault,manager", "vmId:s64,credentialId:s64"},
    {"sftp_close", T, "manager", "sessionId:u64"},
    {"sftp_list", T, "app,manager", "sessionId:u64,path:text"},
    {"sftp_stat", T, "manager", "sessionId:u64,path:text"},
    {"sftp_mkdir", T, "manager", "sessionId:u64,dir:text,name:text"},
    {"sftp_chmod", T, "manager", "sessionId:u64,path:text,mode:u32"},
    {"sftp_rename", T, "manager", "sessionId:u64,dir:text,oldName:text,newName:text"},
    {"sftp_delete", T, "manager", "sessionId:u64,path:text,isDir:bool,isSymlink:bool"},
    {"sftp_delete_dir", T, "app,manager", "sessionId:u64,path:text"},
    {"sftp_upload", T, "app,manager", "sessionId:u64,localPath:text,remoteDir:text"},
    {"sftp_download", T, "app,manager", "sessionId:u64,remotePath:text,localPath:text"},
    {"sftp_upload_dir", T, "app,manager", "sessionId:u64,localDir:text,remoteParent:text"},
    {"sftp_download_dir", T, "app,manager", "sessionId:u64,remoteDir:text,localParent:text"},
    {"sftp_set_cancel", T, "manager", "sessionId:u64,cancelled:bool"},
    // Local files
    {"local_list", U, "", "path:?text"},
    {"local_stat", U, "", "path:text"},
    {"local_mkdir", U, "", "dir:text,name:text"},
    {"local_open_file", U, "", "path:text"},
    {"local_edit_path", U, "", "name:text"},
    {"local_save_text", U, "", "path:text,contents:text"},
    {"local_edit_discard", U, "", "path:text"},
    // Monitoring, security and reports
    {"monitor_config", U, "db", "vmId:s64"},
    {"monitor_set_enabled", U, "app,db",
     "vmId:s64,enabled:bool,credentialId:?s64,intervalSecs:?s64"},
    {"monitor_overview", U, "db,monitor", ""},
    {"monitor_poll_now", T, "app", "vmId:s64"},
    {"monitor_latest", U, "db", "vmId:s64"},
    {"monitor_latest_all", U, "db", ""},
    {"monitor_history", U, "db", "vmId:s64,hours:s64"},
    {"monitor_events", U, "db", "limit:?s64,unacknowledgedOnly:?bool"},
    {"monitor_acknowledge", U, "app,db", "id:?s64"},
    {"monitor_logins", U, "db", "vmId:s64"},
    {"monitor_login_sources", U, "db", "vmId:s64"},
    {"monitor_disk_forecast", U, "db,monitor", "vmId:s64"},
    {"monitor_thresholds", U, "db", ""},
    {"monitor_set_thresholds", U, "db", "thresholds:Thresholds"},
    {"monitor_probe_command", U, "", ""},
    {"monitor_security_score", U, "db", "vmId:s64"},
    {"monitor_security_score_all", U, "db", ""},
    {"monitor_security_history", U, "db", "vmId:s64,hours:s64"},
    {"monitor_security_ignore", U, "db", "vmId:s64,checkId:text,note:?text"},
    {"monitor_security_unignore", U, "db", "vmId:s64,checkId:text"},
    {"report_preview", U, "db", "projectId:s64,month:text"},
    {"report_save", U, "db", "projectId:s64,month:text,path:text"},
    // Database operations
    {"dbops_list_targets", U, "db", "vmId:s64"},
    {"dbops_create_target", U, "db",
     "vmId:s64,engine:text,name:text,host:text,port:u16,sshCredentialId:?s64"},
    {"dbops_delete_target", U, "app,db", "id:s64"},
    {"dbops_probe_engines", T, "app,db,vault", "vmId:s64,sshCredentialId:s64"},
    {"dbops_detect_version", T, "app,db,vault", "targetId:s64"},
    {"dbops_list_credentials", U, "db", "targetId:s64"},
    {"dbops_add_credential", U, "db,vault", "targetId:s64,username:?text,secret:?text"},
    {"dbops_delete_credential", U, "db", "id:s64"},
    {"dbops_list_backup_jobs", U, "db", "targetId:s64"},
    {"dbops_create_backup_job", U, "db",
     "targetId:s64,databaseName:?text,intervalSecs:s64,localDestDir:text,retentionCount:s64,"
     "maxTotalMb:?s64"},
    {"dbops_update_backup_job", U, "db",
     "id:s64,enabled:bool,intervalSecs:s64,localDestDir:text,retentionCount:s64,maxTotalMb:?s64"},
    {"dbops_delete_backup_job", U, "db", "id:s64"},
    {"dbops_backup_now", T, "app,db", "jobId:s64"},
    {"dbops_backup_history", U, "db", "jobId:s64,limit:?u32"},
    {"dbops_backup_overview", U, "db", ""},
    {"dbops_restore", T, "app,db,vault", "targetId:s64,database:?text,localPath:text"},
    {"dbops_list_databases", T, "app,db,vault", "targetId:s64"},
    {"dbops_list_tables", T, "app,db,vault", "targetId:s64,database:text"},
    {"dbops_describe_table", T, "app,db,vault", "targetId:s64,database:text,table:text"},
    {"dbops_table_data", T, "app,db,vault", "targetId:s64,database:text,table:text,limit:?u32"},
    {"dbops_console_open", T, "app,db,vault,manager", "targetId:s64"},
    {"dbops_console_query", T, "app,manager", "sessionId:u64,database:?text,sql:text"},
    {"dbops_console_close", U, "manager", "sessionId:u64"},
};

// Joins the keys of the parameters that are not arguments, in row order. For ssh_connect the
// expected result is app,db,vault,manager, and for ping, which takes none, an empty string.
std::string states_of(const CommandRow& row) {
    std::string out;
    for (const auto& p : row.params) {
        if (p.kind == ParamInfo::Kind::Arg) continue;
        if (!out.empty()) out += ",";
        out += p.key;
    }
    return out;
}

// The counterpart of states_of: keeps only the arguments and adds the kind of each. In
// add_credential the pass phrase is optional and of kind text, which gives passphrase:?text at the
// end of the string.
std::string args_of(const CommandRow& row) {
    std::string out;
    for (const auto& p : row.params) {
        if (p.kind != ParamInfo::Kind::Arg) continue;
        if (!out.empty()) out += ",";
        // p.arg is dereferenced only after the filter above has let the parameter through as an
        // argument.
        out += std::string(p.key) + ":" + (p.optional ? "?" : "") +
               std::string(arg_kind_label(*p.arg));
    }
    return out;
}

// Works in two stages: first the expected list is indexed and checked against its own totals, then
// each row of command_table is looked up in that index and compared field by field.
TEST(CommandTable, EveryRowMatchesTheListOfCommands) {
    std::map<std::string, const Expected*> expected;
    int tasks = 0;
    for (const auto& e : COMMANDS) {
        // Indexing by name folds duplicates together: a name listed twice among 91 rows would
        // leave 90 entries and fail the size check below. The pointers stay valid because COMMANDS
        // has static storage.
        expected[e.name] = &e;
        tasks += e.runs == Runs::Task;
    }
    ASSERT_EQ(expected.size(), 91u);
    // Catches a changed runs value in the list that leaves the total behind, which the size check
    // cannot see.
    ASSERT_EQ(tasks, 29);

    std::set<std::string> seen;
    for (const auto& row : command_table()) {
        // Puts the command name into the failure messages of this pass, since most checks below
        // print only the compared values.
        SCOPED_TRACE(std::string(row.name));
        // The second member is false when the name was there already, so a duplicate row is caught
        // even if both copies are correct.
        EXPECT_TRUE(seen.insert(std::string(row.name)).second) << "listed twice";
        auto it = expected.find(std::string(row.name));
        // Has to be an ASSERT: the lines below dereference the iterator, which is undefined for
        // end.
        ASSERT_NE(it, expected.end()) << "not a command of the program";
        EXPECT_EQ(row.runs, it->second->runs);
        EXPECT_EQ(states_of(row), it->second->states);
        EXPECT_EQ(args_of(row), it->second->args);
        // States are taken before any argument is decoded.
        bool in_args = false;
        // The two strings cannot show how states and arguments are interleaved: a row ordered db,
        // vmId, vault would still give db,vault and vmId:s64. This pass sees the order itself;
        // in_args turns true at the first argument and a later state then fails.
        for (const auto& p : row.params) {
            if (p.kind == ParamInfo::Kind::Arg)
                in_args = true;
            else
                EXPECT_FALSE(in_args) << "state after an argument";
        }
        // Compares addresses, so find_command must return the table's own entry and not an equal
        // copy.
        EXPECT_EQ(find_command(row.name), &row);
    }
    // The inventory commands are all there.
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(seen.count(COMMANDS[i].name)) << COMMANDS[i].name;
}

// A template known only to this test, so its name must come from the general rule rather than from
// an entry written for it.
template <class T>
struct Box {};

// The names the printed table and the page's command map share.
TEST(CommandTable, AnswerKindsNameTheBodysValue) {
    // void is named null, and integers use the same short spelling as the argument kinds, such as
    // u64.
    EXPECT_EQ(AnswerKind<void>::name(), "null");
    EXPECT_EQ(AnswerKind<std::string>::name(), "text");
    EXPECT_EQ(AnswerKind<std::uint64_t>::name(), "u64");
    // The namespace is dropped, leaving just the type's own name.
    EXPECT_EQ(AnswerKind<db::Project>::name(), "Project");
    EXPECT_EQ(AnswerKind<std::vector<db::Vm>>::name(), "list of Vm");
    EXPECT_EQ(AnswerKind<std::optional<db::Credential>>::name(), "Credential or null");
    // Names nest from the inside out: std::int64_t gives s64, the vector makes it list of s64, and
    // the optional appends or null.
    EXPECT_EQ(AnswerKind<std::optional<std::vector<std::int64_t>>>::name(), "list of s64 or null");
    // A template's arguments never leak into the name.
    EXPECT_EQ(AnswerKind<Box<db::Project>>::name(), "Box");
    // Relies on ping being the first row of the table.
    EXPECT_EQ(command_table().front().answer, "text");  // ping
}

}  // namespace
}  // namespace zorva::app
