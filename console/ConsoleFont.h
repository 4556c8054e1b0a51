#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace ktm {

// The one face every text of the program is shown in: "宋体" (SimSun) with its Simplified
// Chinese (GB2312) character set where the system has it, else an installed Song/Ming face
// such as "AR PL UMing CN", else any face that covers Simplified Chinese.
class ConsoleFont {
public:
    static QString family();
    static QFont font(double points, bool bold = false);
    // Gives the form and each control under it that carries a "fontPoints" property (set in
    // its .ui file) this face at that size, keeping the control's boldness.
    static void applyToForm(QWidget& form);
};

}  // namespace ktm
