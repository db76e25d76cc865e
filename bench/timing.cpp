#include "bench/timing.hpp"

namespace intake::bench {

void print_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        std::string line = "  ";
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string pad(widths[i] - row[i].size(), ' ');
            line += i == 0 ? row[i] + pad : pad + row[i];
            if (i + 1 < row.size())
                line += "  ";
        }
        out << line << '\n';
        if (r == 0) {
            std::size_t total = 0;
            for (const std::size_t width : widths)
                total += width + 2;
            out << "  " << std::string(total - 2, '-') << '\n';
        }
    }
}

}  // namespace intake::bench
