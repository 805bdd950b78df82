#pragma once

#include <QGroupBox>
#include <cstdint>

class QCheckBox;
class QSpinBox;

namespace ui {

/// "登录": how the program keeps a site's login, in the site's options dialog.
class LoginOptionsEditor : public QGroupBox {
    Q_OBJECT
public:
    LoginOptionsEditor(bool keepLogin, std::int32_t minutes, QWidget* parent = nullptr);

    bool keepLogin() const;
    std::int32_t minutes() const;

private:
    QCheckBox* m_keep;
    QSpinBox* m_minutes;
};

} // namespace ui
