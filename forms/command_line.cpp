#include "command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include "Unit1.h"
#include "platform/error_guard.h"

namespace {

// Qt's standard options, which the application object takes from the command line as in every
// Qt program (those of QGuiApplication, QApplication and the X11 platform). The parser passes
// over them, so that only what remains is ours.
struct QtOption {
    const char* name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true}, {"platformtheme", true},
    {"plugin", true},          {"qwindowgeometry", true},    {"qwindowicon", true},
    {"qwindowtitle", true},    {"reverse", false},           {"session", true},
    {"testability", false},    {"qmljsdebugger", true},      {"style", true},
    {"stylesheet", true},      {"widgetcount", false},
    // The X11 platform's.
    {"display", true},         {"geometry", true},           {"title", true},
    {"icon", true},            {"name", true},               {"visual", true},
    {"nograb", false},         {"dograb", false},
};

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    // Read before the application object exists, so the help text is our own rather than
    // the parser's (which asks the application for the program's path).
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    parser.addOption(help);
    parser.addOption(version);
    // Qt's options are written with one dash ("-style fusion"), or two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QtOption& option : kQtOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(option.name), QString(),
                                            option.takesValue ? QStringLiteral("value") : QString()));

    const QString program =
        arguments.isEmpty() ? QStringLiteral("snedar") : QFileInfo(arguments.front()).fileName();
    const QString usage = QStringLiteral("Usage: %1 [--help] [--version] [FILE]\n").arg(program);
    CommandLine result;
    auto refuse = [&](const QString& why) {
        result.run = false;
        result.exitCode = 2;
        result.output = (QStringLiteral("%1: %2\n").arg(program, why) + usage).toStdString();
        return result;
    };
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (parser.isSet(help)) {
        result.run = false;
        result.output =
            (usage + QStringLiteral("Снедарь: a list of food products kept in a file of 80-byte records.\n\n"
                                    "  FILE           a record file to open at start\n"
                                    "  -h, --help     show this help\n"
                                    "  -v, --version  show the version\n"
                                    "Qt's standard options (-style, -platform, -reverse, ...) are taken as in\n"
                                    "every Qt program.\n"))
                .toStdString();
        return result;
    }
    if (parser.isSet(version)) {
        result.run = false;
        result.output = QStringLiteral("snedar %1\n").arg(QStringLiteral(SNEDAR_VERSION)).toStdString();
        return result;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return refuse(QStringLiteral("one file at most, %1 given").arg(files.size()));
    if (files.size() == 1 && !files.front().isEmpty())
        // As the open dialog gives it: a full path, so that Save still finds the file, in UTF-8
        // as every path of the file layer (not the local 8 bits, Windows-1251 on Windows).
        result.file = QFileInfo(files.front()).absoluteFilePath().toStdString();
    return result;
}

void openFileGivenAtStart(TForm1& form, const std::string& file)
{
    platform::guarded([&] { form.OpenFile(file); });
}
