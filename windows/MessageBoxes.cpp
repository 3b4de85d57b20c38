/*
 * Shows modal message boxes over the active window, either a plain text with OK or Yes and No
 * buttons, or a text with a one-line copyable field between two paragraphs. Both public calls go
 * through gBoxes, which points at a QtMessageBoxes unless SetMessageBoxes hands it another
 * implementation; a null pointer restores the default. Each kind maps to an icon, a style picture
 * and a title.
 */
#include "MessageBoxes.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>

namespace tillscribe {
namespace {

// A value outside the four kinds gets no icon.
QMessageBox::Icon IconOf(MsgKind kind)
{
    switch (kind) {
    case MsgKind::Information:
        return QMessageBox::Information;
    case MsgKind::Warning:
        return QMessageBox::Warning;
    case MsgKind::Error:
        return QMessageBox::Critical;
    case MsgKind::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// A value outside the four kinds gets the information picture.
QStyle::StandardPixmap PictureOf(MsgKind kind)
{
    switch (kind) {
    case MsgKind::Information:
        return QStyle::SP_MessageBoxInformation;
    case MsgKind::Warning:
        return QStyle::SP_MessageBoxWarning;
    case MsgKind::Error:
        return QStyle::SP_MessageBoxCritical;
    case MsgKind::Confirmation:
        return QStyle::SP_MessageBoxQuestion;
    }
    return QStyle::SP_MessageBoxInformation;
}

QString TitleOf(MsgKind kind)
{
    switch (kind) {
    case MsgKind::Information:
        return QStringLiteral("Information");
    case MsgKind::Warning:
        return QStringLiteral("Warning");
    case MsgKind::Error:
        return QStringLiteral("Error");
    case MsgKind::Confirmation:
        return QStringLiteral("Confirm");
    }
    return {};
}

// A paragraph of a box: plain text, wrapped, selectable.
QLabel *Paragraph(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

class QtMessageBoxes final : public MessageBoxes {
public:
    void ShowWithField(MsgKind kind, const QString &before, const QString &field, const QString &after) override
    {
        // The icon spans the three text rows in column 0, the paragraphs and field stand in column
        // 1, and the OK button spans row 3.
        QDialog box(QApplication::activeWindow());
        box.setWindowTitle(TitleOf(kind));
        auto *grid = new QGridLayout(&box);
        auto *icon = new QLabel(&box);
        // The icon is scaled to the style's message box icon size.
        const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        icon->setPixmap(box.style()->standardIcon(PictureOf(kind), nullptr, &box).pixmap(side, side));
        grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
        grid->addWidget(Paragraph(before, &box), 0, 1);
        // One line, wide enough for the whole field where the screen allows
        // (else it scrolls): a line edit never breaks it, at a hyphen or
        // anywhere, and Ctrl+A, Ctrl+C copy it exactly.
        auto *line = new QLineEdit(field, &box);
        line->setObjectName(QStringLiteral("field"));
        line->setReadOnly(true);
        // With the cursor at 0 a long field shows from its start.
        line->setCursorPosition(0);
        QStyleOptionFrame frame;
        frame.initFrom(line);
        // The style turns the text's advance plus 8 pixels into the frame's full width.
        const int wanted = line->style()
                               ->sizeFromContents(QStyle::CT_LineEdit, &frame,
                                                  QSize(line->fontMetrics().horizontalAdvance(field) + 8,
                                                        line->sizeHint().height()),
                                                  line)
                               .width();
        const QScreen *screen = box.screen();
        // The field is capped at nine tenths of the screen's available width; without a screen it
        // takes the full wanted width.
        const int room = screen ? screen->availableGeometry().width() * 9 / 10 : wanted;
        line->setMinimumWidth(qMin(wanted, room));
        grid->addWidget(line, 1, 1);
        grid->addWidget(Paragraph(after, &box), 2, 1);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
        grid->addWidget(buttons, 3, 0, 1, 2);
        // Blocks until OK or the box closes.
        box.exec();
    }

    MsgResult Show(MsgKind kind, const QString &text, MsgButtons buttons) override
    {
        QMessageBox box(QApplication::activeWindow());
        box.setIcon(IconOf(kind));
        box.setWindowTitle(TitleOf(kind));
        // Shown as it is: a search text or a file name is never markup.
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        // A file name or a key in a box can be copied.
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Yes is the default; any way of closing other than Yes counts as No.
        if (buttons == MsgButtons::YesNo) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            return box.exec() == QMessageBox::Yes ? MsgResult::Yes : MsgResult::No;
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return MsgResult::Ok;
    }
};

// The default boxes, and the pointer every call goes through.
QtMessageBoxes gQtBoxes;
MessageBoxes *gBoxes = &gQtBoxes;

} // namespace

MsgResult ShowMessage(MsgKind kind, const QString &text, MsgButtons buttons)
{
    return gBoxes->Show(kind, text, buttons);
}

void ShowMessageWithField(MsgKind kind, const QString &before, const QString &field, const QString &after)
{
    gBoxes->ShowWithField(kind, before, field, after);
}

void SetMessageBoxes(MessageBoxes *boxes)
{
    // Null restores the default boxes.
    gBoxes = boxes ? boxes : &gQtBoxes;
}

} // namespace tillscribe
