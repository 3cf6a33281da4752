/*
 * Maps a product type code to a new adapter of that product. An unknown code gives nullptr, so
 * callers must check the result before use.
 */
#include "engine/TFactoryExportacao.h"
#include "engine/TExportacaoKAVRO.h"
#include "engine/TExportacaoMIRDANE.h"
#include "engine/TExportacaoTEZLO.h"

iExportacaoPtr TFactoryExportacao::New(int aTipo) {
    switch (aTipo) {
    case tsKAVRO:
        return TExportacaoKAVRO::New();
    case tsMIRDANE:
        return TExportacaoMIRDANE::New();
    case tsTEZLO:
        return TExportacaoTEZLO::New();
    default:
        return nullptr;
    }
}
