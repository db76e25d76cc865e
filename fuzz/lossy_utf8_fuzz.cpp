// libFuzzer target: the lossy decoder must agree with a plain decoder written from the Unicode
// rules on every input, and must keep valid input unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text/lossy_utf8.hpp"
#include "tests/base/text/reference_utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string decoded = intake::text::decode_lossy(bytes);
    if (decoded != test_support::reference_decode(bytes))
        std::abort();
    if (!intake::text::is_valid_utf8(decoded))
        std::abort();
    if (intake::text::is_valid_utf8(bytes) != (decoded == bytes))
        std::abort();
    return 0;
}
