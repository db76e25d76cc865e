#include "runner/host.hpp"

namespace intake::runner {

std::string name_within_limit(std::string_view name, std::size_t limit) {
    std::string cut(name.substr(0, name.find('\0')));
    if (cut.size() > limit) {
        std::size_t end = limit;
        // Back to the start of the character that would not fit whole.
        while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80)
            --end;
        cut.resize(end);
    }
    return cut;
}

}  // namespace intake::runner
