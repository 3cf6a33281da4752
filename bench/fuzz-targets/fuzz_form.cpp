// The receiver decodes whatever a client posts: the form body and its "dados"
// value (plain JSON or MIME Base64).
#include "FormCodec.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view texto(reinterpret_cast<const char*>(data), size);
    using namespace receiver;
    std::string erro;
    (void)parseForm(texto, erro);
    (void)decodeMimeBase64(texto, erro);
    (void)decodeDados(texto, erro);
    return 0;
}
