#pragma once

#include "refresh/ClickOptions.h"

#include <QGroupBox>

class QCheckBox;
class QLineEdit;

namespace ui {

/// "刷新方式": how a site's button is clicked and when the click counts, in the site's options
/// dialog. Every option is off at first.
class ClickOptionsEditor : public QGroupBox {
    Q_OBJECT
public:
    explicit ClickOptionsEditor(const refresh::ClickOptions& options, QWidget* parent = nullptr);

    refresh::ClickOptions options() const;
    static constexpr int kMaxSuccessText = 100;

private:
    QCheckBox* m_confirm;
    QLineEdit* m_successText;
    QCheckBox* m_mouse;
};

} // namespace ui
