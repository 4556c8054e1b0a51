#pragma once

namespace ktm {

class frmSplash;

// The program's entry as the windows see it.
class Module1 {
public:
    // True from the start until the splash shows the console; the splash's timer runs on
    // activation only while it is true.
    static bool SplashEnabled;

    static void Main(frmSplash& splash);
};

}  // namespace ktm
