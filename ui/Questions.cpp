/*
 * Puts up message boxes over a parent window without blocking. Each box deletes itself when closed
 * and is opened with open(), so the caller returns at once. Answers reach the caller through
 * callbacks run on the box's finished signal, read from clickedButton.
 */
#include "ui/Questions.h"

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTimer>

namespace ui {

QMessageBox* askToClose(
    QWidget* parent, bool tray, std::function<void(CloseChoice, bool dontAskAgain)> chosen)
{
    auto* box = new QMessageBox(QMessageBox::Question, parent->windowTitle(),
        QStringLiteral("还有网站在自动更新简历，关闭窗口后就不再刷新。"), QMessageBox::NoButton,
        parent);
    box->setObjectName(QStringLiteral("closeQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Stays null without a tray; the loop below skips it, and the answer test guards against it.
    QPushButton* toTray = nullptr;
    if (tray) {
        toTray = box->addButton(QStringLiteral("最小化到托盘(&M)"), QMessageBox::AcceptRole);
        box->setInformativeText(QStringLiteral("最小化到托盘：窗口收起，网站照常刷新。"));
    }
    QPushButton* quit = box->addButton(QStringLiteral("退出(&Q)"), QMessageBox::DestructiveRole);
    QPushButton* stay = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    for (QPushButton* button : { toTray, quit, stay })
        if (button) {
            button->setObjectName(button == toTray ? QStringLiteral("btnToTray")
                    : button == quit               ? QStringLiteral("btnQuit")
                                                   : QStringLiteral("btnStay"));
            // The accessible name is the button text without its access-key suffix; "取消" has none
            // to remove.
            button->setAccessibleName(QString(button->text())
                                          .remove(QStringLiteral("(&M)"))
                                          .remove(QStringLiteral("(&Q)")));
        }
    // Enter takes the tray when one is offered, and otherwise stays, so the default button never
    // quits.
    box->setDefaultButton(toTray ? toTray : stay);
    box->setEscapeButton(stay);
    auto* never = new QCheckBox(QStringLiteral("不再询问(&N)"), box);
    never->setAccessibleName(QStringLiteral("不再询问"));
    box->setCheckBox(never);
    QObject::connect(box, &QMessageBox::finished, box, [box, toTray, quit, never, chosen] {
        QAbstractButton* clicked = box->clickedButton();
        // Escape counts as "stay" because it is the escape button. The `toTray &&` test keeps a
        // null toTray from matching a null clicked button as Tray.
        const CloseChoice choice = toTray && clicked == toTray ? CloseChoice::Tray
            : clicked == quit                                  ? CloseChoice::Quit
                                                               : CloseChoice::Stay;
        chosen(choice, never->isChecked());
    });
    box->open();
    return box;
}

void askToCloseSite(QWidget* parent, const QString& title, std::function<void()> yes)
{
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("关闭网站(&C)"),
        QStringLiteral("“%1”正在自动更新简历，关闭后就不再刷新它。要关闭这个网站吗？").arg(title),
        QMessageBox::Yes | QMessageBox::No, parent);
    box->setObjectName(QStringLiteral("closeSiteDialog"));
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, yes] {
        // Only an explicit Yes runs `yes`; No and closing the box do nothing.
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            yes();
    });
    box->open();
}

void sayRecordUnusable(QWidget* parent, const QString& path, const QString& reason)
{
    // The path is shown with the platform's native separators.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("刷新记录"),
        QStringLiteral("无法使用刷新记录数据库：\n%1\n%2\n本次运行的刷新记录只保存在内存中。")
            .arg(QDir::toNativeSeparators(path), reason),
        QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("recordUnusable"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Over the window once it shows; an absent person's refreshes go on meanwhile.
    QTimer::singleShot(0, box, [box] { box->open(); });
}

void sayStorageProblem(QWidget* parent, const QString& problem)
{
    auto* box = new QMessageBox(QMessageBox::Warning, parent->windowTitle(),
        QStringLiteral("无法保存登录状态：%1\n登录状态只保留到程序关闭。").arg(problem),
        QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("storageProblemDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace ui
