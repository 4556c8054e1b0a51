#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "startup/SplashServices.h"

namespace Ui {
class frmSplash;
}

namespace ktm {

class Timer;

// The start-up picture. Shows the console after 1.5 s and unloads itself after 2 s, or at
// once when its surface is clicked; its web address opens in the browser.
class frmSplash : public QWidget {
    Q_OBJECT

public:
    explicit frmSplash(SplashServices services, QWidget* parent = nullptr);
    ~frmSplash() override;
    frmSplash(const frmSplash&) = delete;
    frmSplash& operator=(const frmSplash&) = delete;

    void setVisible(bool visible) override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Form_Load();
    void Form_Activate();
    void Form_Click();
    void Timer1_Timer();
    void labURL_Click();
    void labURL_MouseMove();
    void Frame1_MouseMove();
    void unload();

    SplashServices services_;
    std::unique_ptr<Ui::frmSplash> ui;
    std::unique_ptr<Timer> Timer1;
    std::int32_t ticks_ = 0;
    bool loaded_ = false;
    bool pressed_ = false;
    bool urlPressed_ = false;
    QImage picture_;
};

}  // namespace ktm
