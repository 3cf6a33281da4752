#pragma once
#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

// A titled group of exclusive choices addressed by item index, laid out in
// columns. An index above the last item selects the last one; a negative
// index leaves nothing selected.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent = nullptr);

    int itemIndex() const; // -1 when nothing is selected
    void setItemIndex(int index);
    int count() const { return fGrupo.buttons().size(); }
    QAbstractButton* item(int index) const { return fGrupo.button(index); }

  private:
    QButtonGroup fGrupo;
};
