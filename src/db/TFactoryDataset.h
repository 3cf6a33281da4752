#pragma once
#include "db/iDataset.h"

class TFactoryDataset {
  public:
    // A query object of the layer in force on an open connection of that layer.
    static iDatasetPtr New(const iConexaoPtr& AConexao);
};
