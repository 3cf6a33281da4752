// SENHA holds scrambled text that anyone may have edited: unscrambling any
// text must not crash, and scrambling then unscrambling gives the text back.
#include "util/THelperSystem.h"

#include <cstdint>
#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString texto =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Malformed text is refused with an exception, which is the expected outcome.
    try {
        (void)THelperSystem::doCrypt(QStringLiteral("D"), texto);
    } catch (const std::exception&) {
    }
    try {
        (void)THelperSystem::doCrypt(QStringLiteral("D"), texto, QStringLiteral("chave"));
    } catch (const std::exception&) {
    }
    // The stored form works modulo 255, so only characters 1 to 254 come back as they were.
    for (QChar c : texto)
        if (c.unicode() == 0 || c.unicode() > 254)
            return 0;
    if (THelperSystem::doCrypt(QStringLiteral("D"), THelperSystem::doCrypt(QStringLiteral("C"), texto)) !=
        texto)
        std::abort();
    return 0;
}
