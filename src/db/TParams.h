#pragma once
#include <QString>
#include <QVariant>
#include <vector>

// Named, typed parameters of a statement. The query objects bind them by
// position, in the order the markers first appear in the statement text; the
// names are not compared.
struct TParam {
    QString Name;
    QVariant Value; // a null QVariant binds SQL NULL
};

class TParams {
  public:
    TParams& Add(const QString& name, const QVariant& value) {
        fItems.push_back({name, value});
        return *this;
    }
    TParams& AddInteger(const QString& name, qint64 value) { return Add(name, QVariant::fromValue(value)); }
    TParams& AddString(const QString& name, const QString& value) { return Add(name, QVariant(value)); }
    int Count() const { return static_cast<int>(fItems.size()); }
    const TParam& operator[](int i) const { return fItems.at(static_cast<size_t>(i)); }
    void Clear() { fItems.clear(); }

  private:
    std::vector<TParam> fItems;
};
