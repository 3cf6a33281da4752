#pragma once
#include "engine/iExportacao.h"
#include "util/Constantes.h"

class TFactoryExportacao {
  public:
    // A fresh adapter with its own open connection; an empty pointer for an
    // ordinal outside the known products. Construction errors propagate.
    static iExportacaoPtr New(int aTipo);
};
