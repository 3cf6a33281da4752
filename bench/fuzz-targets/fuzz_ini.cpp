// Settings files come from users and installers: any bytes must read without a
// crash, and a value written must read back.
#include "util/IniFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    IniFile ini(bytes);
    (void)ini.value(QStringLiteral("CONEXAO"), QStringLiteral("SENHA"));
    (void)ini.value(QStringLiteral("MONITORAMENTO_BANCO"), QStringLiteral("QTDE_LOTE"));
    (void)ini.hasKey(QStringLiteral("PASSWORD"));
    ini.setValue(QStringLiteral("NUVEM"), QStringLiteral("URL_BASE"), QStringLiteral("http://127.0.0.1:1"));
    const IniFile relido(ini.toBytes());
    if (relido.value(QStringLiteral("NUVEM"), QStringLiteral("URL_BASE")) !=
        QStringLiteral("http://127.0.0.1:1"))
        std::abort(); // a written value that does not read back
    return 0;
}
