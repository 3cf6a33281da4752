#pragma once
#include <QString>
#include <memory>

class QComboBox;

// A text attached to a combo box item.
class iString {
  public:
    virtual ~iString() = default;
    virtual QString Value() const = 0;
};
using iStringPtr = std::shared_ptr<iString>;

class TString : public iString {
  public:
    explicit TString(QString valor) : fValor(std::move(valor)) {}
    static iStringPtr New(const QString& valor) { return std::make_shared<TString>(valor); }
    QString Value() const override { return fValor; }

  private:
    QString fValor;
};

// The system helpers that need widgets; the rest of THelperSystem has none.
class THelperSystemUI {
  public:
    THelperSystemUI() = delete;

    // The system's folder browser; the chosen folder, or "" when cancelled.
    static QString doSelecionaDiretorio();

    // Adds an item whose attached object carries AValor.
    static void doAdicionaItem(QComboBox* AComboBox, const QString& ACaption, const QString& AValor);
    // Index of the first item whose attached text equals AStr exactly (captions
    // are not compared); -1 when none does. An item without an attached text
    // raises Exception.
    static int doIndexOfStr(QComboBox* AComboBox, const QString& AStr);
};
