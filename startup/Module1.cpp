/*
 * Raises SplashEnabled before showing the splash, because showing it reads the flag to start the
 * timer.
 */
#include "startup/Module1.h"

#include "startup/frmSplash.h"

namespace ktm {

bool Module1::SplashEnabled = false;

void Module1::Main(frmSplash& splash)
{
    SplashEnabled = true;
    splash.show();
}

}  // namespace ktm
