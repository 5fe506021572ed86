#include "app/TranslateWindow.h"
#include "LanguageFixture.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {
using namespace tvx;

using TranslateWindowTest = test::LanguageFixture;

TEST_F(TranslateWindowTest, ChangesTheTitleAndDirectControlsOnly)
{
    WriteLanguageFile("[ENG]\n"
                      "Impostazioni_Impostazioni=Settings\n"
                      "Impostazioni_Annulla=Cancel\n"
                      "Impostazioni_Gruppo=Group\n"
                      "Impostazioni_Nome=Name\n");
    auto build = [](QDialog& dialog) {
        dialog.setWindowTitle("Impostazioni");
        auto* group = new QGroupBox("Gruppo", &dialog);
        new QPushButton("Annulla", group); // a grandchild
        new QPushButton("Annulla", &dialog);
        new QLabel("Indirizzo", &dialog);  // no key
        new QLineEdit("Nome", &dialog);    // the operator's data
    };
    auto texts = [](QDialog& dialog) {
        QStringList out{dialog.windowTitle()};
        for (auto* w : dialog.findChildren<QWidget*>()) {
            if (auto* b = qobject_cast<QPushButton*>(w))
                out << (b->parent() == &dialog ? "button:" : "inner:") + b->text();
            else if (auto* l = qobject_cast<QLabel*>(w))
                out << "label:" + l->text();
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                out << "edit:" + e->text();
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                out << "group:" + g->title();
        }
        out.sort();
        return out;
    };

    SetLanguage("ITA");
    QDialog italian;
    build(italian);
    const QStringList before = texts(italian);
    app::TranslateWindow(&italian);
    EXPECT_EQ(texts(italian), before);

    SetLanguage("ENG");
    QDialog english;
    build(english);
    app::TranslateWindow(&english);
    QStringList expected{"Settings", "group:Group", "inner:Annulla", "button:Cancel", "label:Indirizzo", "edit:Nome"};
    expected.sort();
    EXPECT_EQ(texts(english), expected);
}

} // namespace
