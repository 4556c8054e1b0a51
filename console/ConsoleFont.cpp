/*
 * Picks one font family for the whole program and hands it out at the sizes asked for. The choice
 * goes from exact names through name fragments to whatever covers Simplified Chinese, and last to
 * the system's general font. It is made once and then shared by single fonts and whole forms.
 */
#include "console/ConsoleFont.h"

#include <QFontDatabase>
#include <QStringList>
#include <QWidget>
#include <array>

namespace ktm {

namespace {
QString chooseFamily()
{
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    static constexpr std::array<const char*, 6> preferred = {
        "宋体", "SimSun", "NSimSun", "AR PL UMing CN", "AR PL SungtiL GB", "Noto Serif CJK SC"};
    for (const char* name : preferred) {
        const QString family = QString::fromUtf8(name);
        if (chinese.contains(family, Qt::CaseInsensitive)) return family;
    }
    // Song and Ming are the same serif style; Taiwanese and Hong Kong cuts still cover GB2312.
    for (const char* style : {"Song", "Sung", "Ming", "Serif CJK"}) {
        // The style is the outer loop, so a Song face wins over a Ming face whatever order the
        // system lists them in.
        for (const QString& family : chinese) {
            if (family.contains(QLatin1String(style), Qt::CaseInsensitive)) return family;
        }
    }
    if (!chinese.isEmpty()) return chinese.front();
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}
}  // namespace

QString ConsoleFont::family()
{
    // Chosen at the first call and kept, so fonts installed later go unnoticed. Qt's font database
    // needs the application object, so that call must come after it exists.
    static const QString chosen = chooseFamily();
    return chosen;
}

QFont ConsoleFont::font(double points, bool bold)
{
    QFont f(family());
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

void ConsoleFont::applyToForm(QWidget& form)
{
    QList<QWidget*> widgets = form.findChildren<QWidget*>();
    // findChildren leaves out the form itself.
    widgets.prepend(&form);
    for (QWidget* w : widgets) {
        const QVariant points = w->property("fontPoints");
        if (points.isValid()) w->setFont(font(points.toDouble(), w->font().bold()));
    }
}

}  // namespace ktm
