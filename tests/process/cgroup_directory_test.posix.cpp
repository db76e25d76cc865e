// Finding a process's own cgroup v2 directory from what /proc says of it, for the layouts a
// suite meets: a plain host, systemd's slices, a hybrid host with cgroup v1 beside, a container
// whose cgroup2 mount is rooted in its own cgroup, mount points with escaped spaces.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "process/cgroup_tree.posix.hpp"

namespace intake::process {
namespace {

// A mountinfo line: the root and mount point as the kernel writes them, then the file system.
std::string mount(const std::string& root, const std::string& point, const std::string& type,
                  const std::string& optional_fields = "shared:4") {
    return "30 23 0:26 " + root + " " + point + " rw,nosuid,nodev,noexec,relatime " +
           optional_fields + " - " + type + " " + type + " rw\n";
}

TEST(CgroupDirectoryIn, FindsTheCgroupBelowTheMountThatHoldsIt) {
    const std::string proc = mount("/", "/proc", "proc");
    struct Case {
        const char* name;
        std::string membership;
        std::string mountinfo;
        std::optional<std::string> directory;  // nullopt: none
    };
    const std::vector<Case> cases = {
        {"the root cgroup", "0::/\n", proc + mount("/", "/sys/fs/cgroup", "cgroup2"),
         "/sys/fs/cgroup"},
        {"a systemd session", "0::/user.slice/user-1000.slice/session-2.scope\n",
         mount("/", "/sys/fs/cgroup", "cgroup2") + proc,
         "/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope"},
        {"a hybrid host, cgroup v1 beside", "12:memory:/x\n1:name=systemd:/\n0::/\n",
         mount("/", "/sys/fs/cgroup/memory", "cgroup", "") +
             mount("/", "/sys/fs/cgroup/unified", "cgroup2", "shared:9 master:2"),
         "/sys/fs/cgroup/unified"},
        {"a container, mount rooted in its cgroup", "0::/docker/abc/sub\n",
         mount("/docker/abc", "/sys/fs/cgroup", "cgroup2"), "/sys/fs/cgroup/sub"},
        {"a container at its own root", "0::/docker/abc\n",
         mount("/docker/abc", "/sys/fs/cgroup", "cgroup2"), "/sys/fs/cgroup"},
        {"a mount root that is only a name's prefix", "0::/docker/abcdef\n",
         mount("/docker/abc", "/sys/fs/cgroup", "cgroup2"), std::nullopt},
        {"the first mount that holds it", "0::/a/b\n",
         mount("/other", "/mnt/other", "cgroup2") + mount("/a", "/mnt/a", "cgroup2"), "/mnt/a/b"},
        {"escaped spaces and a backslash", "0::/x\n",
         mount("/", "/mnt/cg\\040two\\134three", "cgroup2"), "/mnt/cg two\\three/x"},
        {"a file system merely named cgroup2", "0::/\n",
         "30 23 0:26 / /sys/fs/cgroup rw - tmpfs cgroup2 rw\n", std::nullopt},
        {"cgroup v1 only", "4:memory:/x\n1:name=systemd:/\n",
         mount("/", "/sys/fs/cgroup/memory", "cgroup"), std::nullopt},
        {"no cgroup2 mount", "0::/\n", proc, std::nullopt},
        {"nothing to read", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::string> found = cgroup_directory_in(c.membership, c.mountinfo);
        if (c.directory) {
            ASSERT_TRUE(found) << found.error().debug();
            EXPECT_EQ(found.value(), *c.directory);
        } else {
            ASSERT_FALSE(found) << found.value();
            EXPECT_NE(found.error().display().find("no cgroup can hold the runs here"),
                      std::string::npos)
                << found.error().display();
        }
    }
}

}  // namespace
}  // namespace intake::process
