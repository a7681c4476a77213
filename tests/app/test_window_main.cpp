// Runs the window tests of every theme in one program. Test function names on the command line
// pick functions as with any QtTest program; each theme gets only the names it has.
#include "tests/app/windowfixture.h"

#include <cstring>

namespace {

std::vector<WindowSuiteFactory> &suites()
{
    static std::vector<WindowSuiteFactory> all;
    return all;
}

// QtTest options followed by a value, which must not be taken for a test function's name.
bool takesValue(const char *option)
{
    for (const char *o : {"-o", "-maxwarnings", "-eventdelay", "-keydelay", "-mousedelay", "-seed"})
        if (std::strcmp(option, o) == 0)
            return true;
    return false;
}

bool hasFunction(const QObject &suite, const char *name)
{
    // A name may carry a data tag after a colon.
    const QByteArray function = QByteArray(name).split(':').first() + "()";
    return suite.metaObject()->indexOfMethod(function.constData()) >= 0;
}

} // namespace

int registerWindowSuite(WindowSuiteFactory factory)
{
    suites().push_back(factory);
    return int(suites().size());
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // As QTEST_MAIN does: the layout is checked at 96 dpi whatever the screen says.
    app.setAttribute(Qt::AA_Use96Dpi, true);

    std::vector<char *> options {argv[0]};
    std::vector<char *> names;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            names.push_back(argv[i]);
            continue;
        }
        options.push_back(argv[i]);
        if (takesValue(argv[i]) && i + 1 < argc)
            options.push_back(argv[++i]);
    }

    int failed = 0;
    for (WindowSuiteFactory make : suites()) {
        std::unique_ptr<QObject> suite = make();
        std::vector<char *> args = options;
        for (char *name : names)
            if (hasFunction(*suite, name))
                args.push_back(name);
        if (!names.empty() && args.size() == options.size())
            continue;
        failed += QTest::qExec(suite.get(), int(args.size()), args.data());
    }
    return failed;
}
