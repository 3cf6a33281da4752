/*
 * Builds a captioned box of radio buttons in a grid and registers each button in fGrupo with its
 * item index as id, so the index that itemIndex and setItemIndex use is the button's position in
 * items.
 */
#include "app/TRadioGroup.h"
#include <QGridLayout>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 6, 10, 6);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    // Rows per column, rounded up: 7 items in 3 columns give 3 rows, and item 4 lands at row 1,
    // column 1.
    const int rows = (items.size() + columns - 1) / qMax(1, columns);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        fGrupo.addButton(b, i);
        // Column-major like a classic radio group: items fill a column first.
        grid->addWidget(b, i % qMax(1, rows), i / qMax(1, rows));
    }
    // Equal stretch keeps the columns the same width when the box grows.
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
}

int TRadioGroup::itemIndex() const {
    return fGrupo.checkedId();
}

void TRadioGroup::setItemIndex(int index) {
    if (index < 0 || count() == 0) {
        // Exclusive groups refuse to uncheck their last button.
        fGrupo.setExclusive(false);
        for (QAbstractButton* b : fGrupo.buttons())
            b->setChecked(false);
        fGrupo.setExclusive(true);
        return;
    }
    fGrupo.button(qMin(index, count() - 1))->setChecked(true);
}
