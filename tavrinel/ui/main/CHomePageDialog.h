#pragma once

#include <QWidget>
#include <functional>
#include <string>

namespace tavrinel {

class ProcessLauncher;

namespace kit {
class CButtonST;
class CDrawLineDlg;
class CStaticEx;
}  // namespace kit
namespace ui {
struct WindowServices;
}

// The start page: the data collection, settings and help buttons, and the traffic monitor.
class CHomePageDialog final : public QWidget {
public:
    // notifyMainWindow: kHomePageMessage to the main window with the button's parameter.
    CHomePageDialog(const ui::WindowServices& services, ProcessLauncher& launcher,
                    std::function<void(int)> notifyMainWindow, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    kit::CButtonST* MakeButton(int id, int textId, int iconId);

    const ui::WindowServices& m_services;
    ProcessLauncher& m_launcher;
    std::function<void(int)> m_notifyMainWindow;
    kit::CStaticEx* m_businessHeading;
    kit::CStaticEx* m_toolsHeading;
    kit::CDrawLineDlg* m_firstLine;
    kit::CDrawLineDlg* m_secondLine;
    kit::CButtonST* m_collect;
    kit::CButtonST* m_settings;
    kit::CButtonST* m_help;
    kit::CButtonST* m_monitor;
};

}  // namespace tavrinel
