#include "jex/msys_mangling.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/text/debug_quote.hpp"

namespace {

struct Case {
    std::string body;
    std::optional<std::string> probable_original;  // nullopt: must not be flagged
};

TEST(JexMsysMangling, RecognisesRewrittenArgumentsAndWhatTheyWere) {
    const Case cases[] = {
        // What Git Bash makes of "/gsd-plan-phase 19".
        {"C:/Program Files/Git/gsd-plan-phase 19", "/gsd-plan-phase 19"},
        {"C:/Program Files (x86)/Git/gsd-plan-phase 19", "/gsd-plan-phase 19"},
        {"C:/msys64/tmp/x", "/tmp/x"},
        {"C:/msys32/x", "/x"},
        {"C:/msys2/x", "/x"},
        {"C:/cygwin64/home/me", "/home/me"},
        {"C:/cygwin/home/me", "/home/me"},
        {"C:/Git/review", "/review"},
        // A deeper directory of the emulation: the conversion kept the rest of the path.
        {"C:/Program Files/Git/usr/bin/env", "/usr/bin/env"},
        // The root alone, as "/" turns out, with or without the trailing separator.
        {"C:/Program Files/Git/", "/"},
        {"C:/Program Files/Git", "/"},
        {"D:/msys64", "/"},
        // Back slashes, mixed slashes, other drives and letter case.
        {"C:\\Program Files\\Git\\gsd-plan-phase 19", "/gsd-plan-phase 19"},
        {"C:\\Program Files/Git\\x", "/x"},
        {"c:/program files/git/x", "/x"},
        {"E:/MSYS64/x", "/x"},
        {"z:\\CygWin\\x", "/x"},
        // The rest of the body is kept byte for byte.
        {"C:/Program Files/Git/a b\n\tc", "/a b\n\tc"},
        // Ordinary Windows paths and texts.
        {"C:/Users/me/notes", std::nullopt},
        {"C:\\Users\\me\\notes", std::nullopt},
        {"C:/Program Files/GitHub Desktop/x", std::nullopt},
        {"C:/Program Files/Gitx", std::nullopt},
        {"C:/Program Files/", std::nullopt},
        {"C:/msys640/x", std::nullopt},
        {"C:/Gitlab/x", std::nullopt},
        {"C:Program Files/Git/x", std::nullopt},
        {"1:/Program Files/Git/x", std::nullopt},
        {"CC:/Program Files/Git/x", std::nullopt},
        // Such a path later in the body is only a mention.
        {"see C:/Program Files/Git/x", std::nullopt},
        {" C:/Program Files/Git/x", std::nullopt},
        {"run /gsd-plan-phase 19", std::nullopt},
        {"/gsd-plan-phase 19", std::nullopt},
        {"C:", std::nullopt},
        {"C:/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(intake::text::debug_quoted(c.body));
        const auto mangling = jex::detect_msys_mangling(c.body);
        ASSERT_EQ(mangling.has_value(), c.probable_original.has_value());
        if (mangling) {
            EXPECT_EQ(mangling->probable_original, *c.probable_original);
        }
    }
}

}  // namespace
