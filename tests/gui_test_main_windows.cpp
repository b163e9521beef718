// Test entry for suites that drive real widgets, on Windows: one QApplication, offscreen unless
// told, settings and recovery journals of the run's own. (No session bus: the window calls are
// the system's there.)
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/user_settings.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Nothing a test does reaches the user's own settings or journals.
    QTemporaryDir config;
    support::ownUserSettings(config.path());
    QTemporaryDir state;
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(state.path()).toLocal8Bit());
    return RUN_ALL_TESTS();
}
