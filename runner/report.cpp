#include "runner/report.hpp"

namespace intake::runner {

std::string location_text(const SourcePosition& position) {
    return std::string(position.file != nullptr ? position.file : "<unknown file>") + ":" +
           std::to_string(position.start_line) + ":" + std::to_string(position.start_column);
}

std::string location_text(const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
           std::to_string(where.column());
}

}  // namespace intake::runner
