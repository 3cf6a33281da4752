#pragma once
#include <QString>
#include <list>
#include <memory>
#include <utility>

// Prepared statements of one query object, by statement text. An export runs
// the same item and payment statements once per sale and the same marking
// statement once per acknowledged id, so each text is prepared once and reused.
// The few most recent texts are kept; older ones are released.
template <typename T> class TCachePreparados {
  public:
    explicit TCachePreparados(size_t ALimite = 8) : fLimite(ALimite) {}

    // The entry of ASQL, or nullptr; a hit becomes the most recent entry.
    T* Buscar(const QString& ASQL) {
        for (auto it = fItens.begin(); it != fItens.end(); ++it) {
            if (it->first == ASQL) {
                fItens.splice(fItens.begin(), fItens, it);
                return fItens.front().second.get();
            }
        }
        return nullptr;
    }

    T* Guardar(const QString& ASQL, std::unique_ptr<T> AItem) {
        Remover(ASQL);
        fItens.emplace_front(ASQL, std::move(AItem));
        while (fItens.size() > fLimite)
            fItens.pop_back();
        return fItens.front().second.get();
    }

    // After a failure the statement may be unusable (a lost connection): the
    // next call prepares it again.
    void Remover(const QString& ASQL) {
        fItens.remove_if([&](const auto& item) { return item.first == ASQL; });
    }

    void Limpar() { fItens.clear(); }
    size_t Tamanho() const { return fItens.size(); }

  private:
    size_t fLimite;
    std::list<std::pair<QString, std::unique_ptr<T>>> fItens;
};
