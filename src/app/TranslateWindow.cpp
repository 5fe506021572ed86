#include "app/TranslateWindow.h"

#include "app/Language.h"

#include <QAbstractSpinBox>
#include <QByteArray>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

#include <string>

namespace tvx::app {
namespace {

// The property that holds a control's caption: "text" (labels, buttons) or
// "title" (group boxes); null for widgets without one and for data fields.
const char* CaptionProperty(const QWidget* w)
{
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
        qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w))
        return nullptr;
    const QMetaObject* meta = w->metaObject();
    for (const char* name : {"text", "title"}) {
        const int index = meta->indexOfProperty(name);
        if (index >= 0) {
            const QMetaProperty prop = meta->property(index);
            if (prop.isWritable() && prop.metaType().id() == QMetaType::QString)
                return name;
        }
    }
    return nullptr;
}

} // namespace

void TranslateWindow(QWidget* window)
{
    if (!window)
        return;
    const QByteArray caption = window->windowTitle().toUtf8();
    std::string result;
    if (TranslateControlText(caption.toStdString(), caption.toStdString(), result))
        window->setWindowTitle(QString::fromStdString(result));
    for (QObject* child : window->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow())
            continue;
        const char* prop = CaptionProperty(w);
        if (!prop)
            continue;
        const QByteArray text = w->property(prop).toString().toUtf8();
        if (TranslateControlText(caption.toStdString(), text.toStdString(), result))
            w->setProperty(prop, QString::fromStdString(result));
    }
}

} // namespace tvx::app
