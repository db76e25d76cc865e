// The embedding project's own jex: honours the new-alarm contract the suite checks, and adds a
// line to the file EMBEDDING_JEX_LOG names on every run, so that the test can tell this jex was
// the one checked.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    if (const char* log = std::getenv("EMBEDDING_JEX_LOG"))
        std::ofstream(log, std::ios::app) << "embedding jex ran\n";

    // new-alarm ID WHEN [--message-file FILE | -- BODY], else the body on standard input.
    if (argc < 4 || std::string_view(argv[1]) != "new-alarm") {
        std::cerr << "usage: jex new-alarm ID WHEN [--message-file FILE | -- BODY]\n";
        return 2;
    }
    std::string body;
    if (argc == 6 && std::string_view(argv[4]) == "--message-file") {
        std::ifstream file(argv[5], std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        body = text.str();
    } else if (argc == 6 && std::string_view(argv[4]) == "--") {
        body = argv[5];
    } else if (argc == 4) {
        body.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::cerr << "NEW-ALARM-INVALID: unexpected arguments\n";
        return 2;
    }

    // A body MSYS turned into a path under Git's install folder.
    if (body.rfind("C:/Program Files/Git/", 0) == 0) {
        std::cerr << "NEW-ALARM-INVALID: MSYS-mangled body\n";
        return 2;
    }
    if (body.empty()) {
        std::cerr << "NEW-ALARM-INVALID: empty body\n";
        return 2;
    }
    std::cerr << "NEW-ALARM-SCHEDULED\n";
    return 0;
}
