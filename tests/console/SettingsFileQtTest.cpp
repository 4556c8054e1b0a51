// The settings file against QSettings: the same files, hand-written and generated, read by
// both; what the file writes read by QSettings, and what QSettings writes read by the file.
// The console read its settings through QSettings: value() as text, a list joined by commas.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/settings/IniDocument.h"
#include "platform/settings/SettingsFile.h"

namespace ktm {
namespace {

using namespace std::string_literals;
using Text = std::optional<std::string>;
using Values = std::map<std::string, Text>;  // "Section/key" to its text

// Renders arbitrary bytes as plain ASCII for failure messages, since the files under test hold
// control characters, NULs and broken UTF-8. Tab becomes \x09 and 0xFF becomes \xff.
std::string printable(const std::string& bytes)
{
    std::string out;
    // Taken as unsigned char, so a byte from 0x80 up gives a high nibble of 8 to 15. As a signed
    // char it would be negative and index kHex out of bounds.
    for (const unsigned char c : bytes) {
        // The backslash is escaped too, as \x5c, so a \x in the output is an escape made here and
        // not text that stood in the file.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            constexpr char kHex[] = "0123456789abcdef";
            out += std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
        }
    }
    return out;
}

// The quotes keep a key with an empty value, shown as "", apart from a key that is not there,
// shown as (none). Comparisons treat those two as different, so a message has to as well.
std::string printable(const Text& text)
{
    return text ? '"' + printable(*text) + '"' : std::string("(none)");
}

// Files of the test, each under a name of its own: QSettings keeps a file it has read by its
// name and reads it again only when its size or time changed.
class Files {
public:
    // Returns the path as UTF-8. The QFile is closed, and so flushed, when it goes out of scope on
    // return, so a caller can open the path at once.
    std::string write(const std::string& bytes)
    {
        // The counter gives 0.ini, 1.ini and so on, and no number is used twice by one object,
        // even for a file that was removed meanwhile.
        const QString path = dir_.filePath(QString::number(next_++) + QStringLiteral(".ini"));
        QFile f(path);
        // EXPECT and not ASSERT, because ASSERT_TRUE returns without a value and does not compile
        // in a function that returns a string. The mode leaves out QIODevice::Text, so "\n" and
        // "\r\n" reach the disk as they were given, on Windows too.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is passed along because the text may contain NUL bytes, at which a plain C
        // string would end.
        f.write(bytes.data(), static_cast<qsizetype>(bytes.size()));
        return path.toStdString();
    }

private:
    // Deletes the directory with its files on destruction, so the paths handed out are good for as
    // long as the Files object lives.
    QTemporaryDir dir_;
    int next_ = 0;
};

// Cuts at the first slash, so what follows stays one key: "Config/sub/key" gives "Config" and
// "sub/key". A name without a slash is a top-level key and gets the empty section: "top" gives ""
// and "top".
std::pair<std::string, std::string> split(const std::string& key)
{
    const auto slash = key.find('/');
    if (slash == std::string::npos) return {"", key};
    return {key.substr(0, slash), key.substr(slash + 1)};
}

// Brings a QSettings value to the form the file returns. An invalid variant, from a missing key or
// a stored @Invalid(), becomes no value. A list of strings is joined, so a,b reads "a,b".
// Everything else goes through toString(), which is empty for types without a text form, such as
// the rectangle in @Rect(1 2 3 4).
Text qtText(const QVariant& v)
{
    if (!v.isValid()) return std::nullopt;
    if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(',').toStdString();
    return v.toString().toStdString();
}

// Every key QSettings finds that a lookup can reach (QSettings keeps "a//b" as it stands,
// where no lookup finds it), with its text, and the child keys of every group on the way.
struct QtView {
    // Keyed by the full path with '/' between the parts; a top-level key has no slash.
    Values values;
    // Group path to the names directly in it, "" being the top level. Subgroups are not among the
    // names but have entries of their own.
    std::map<std::string, std::set<std::string>> children;
};

// Takes down everything QSettings makes of the file, as the reference for the file's own reader.
// Nothing is set here, so closing the QSettings leaves the file as it was.
QtView readByQt(const std::string& path)
{
    QSettings s(QString::fromStdString(path), QSettings::IniFormat);
    QtView view;
    // These three are looked at even when the file has no such section, so that both readers must
    // also agree on a group being empty.
    std::set<QString> groups{QString(), QStringLiteral("Config"), QStringLiteral("Ports")};
    // allKeys() first: it parses every section, the one state of QSettings that does not
    // depend on the order of the lookups before.
    for (const QString& k : s.allKeys()) {
        // Dropping the empty parts and joining again changes a name with a doubled, leading or
        // trailing slash: "a//b" becomes "a/b", which differs, so the key is skipped.
        const bool reachable = k.split(u'/', Qt::SkipEmptyParts).join(u'/') == k;
        // A key opening with U+FEFF cannot be asked for in UTF-8: decoding drops the mark.
        if (!reachable || k.startsWith(QChar(0xFEFF))) continue;
        // Asked as the console asked, section and key joined: "/" + "" reaches a key "".
        view.values[k.toStdString()] = qtText(s.value(u'/' + k));
        // Adds every group above the key: "a/b/c" has slashes at 1 and 3 and adds "a" and "a/b".
        // The set drops repeats from keys that share a group.
        for (qsizetype slash = k.indexOf(u'/'); slash >= 0; slash = k.indexOf(u'/', slash + 1)) {
            groups.insert(k.left(slash));
        }
    }
    for (const QString& g : groups) {
        // Groups nest in QSettings, so each beginGroup() needs its endGroup(); without it the next
        // name would be looked up below this one.
        s.beginGroup(g);
        // Creates the entry even when the group turns out to have no keys, so differences() still
        // compares it with what the file reports.
        auto& names = view.children[g.toStdString()];
        for (const QString& c : s.childKeys()) names.insert(c.toStdString());
        s.endGroup();
    }
    return view;
}

// Where the file reads another value or other keys than QSettings; empty when they agree.
std::string differences(const QtView& qt, const SettingsStore& ours)
{
    // Collects all disagreements instead of stopping at the first, so one failure message
    // describes the whole file.
    std::string out;
    for (const auto& [key, text] : qt.values) {
        // Whole, as a name may start with U+FEFF after its '/', which decoding would drop.
        const Text mine = ours.value("", key);
        // Compares optionals: an absent key and an empty value count as a difference.
        if (mine != text) {
            out += "  " + printable(key) + ": QSettings " + printable(text) + ", file " +
                   printable(mine) + "\n";
        }
    }
    // The loop above asks just for keys QSettings knows. A key that the file alone sees can show
    // up here, as an extra name in one of the groups.
    for (const auto& [group, names] : qt.children) {
        const auto keys = ours.keys(group);
        // As sets, the order of the keys and a name listed twice make no difference.
        const std::set<std::string> mine(keys.begin(), keys.end());
        if (mine != names) out += "  the keys of group " + printable(group) + " differ\n";
    }
    return out;
}

struct Expected {
    const char* key;  // "Section/key"
    // Without a value, the row demands that neither reader finds the key.
    Text text;
};

struct FileCase {
    const char* name;
    // A std::string and not a C string, since some rows contain NUL bytes; those rows use the s
    // suffix, which keeps the full length of the literal.
    std::string text;
    // May be empty, as in the Binary row: then it is enough that both readers agree.
    std::vector<Expected> expected;  // what both read, for the quirk the row is about
};

// Found by GoogleTest through the argument's namespace; prints the row's name where a failure
// would otherwise dump the bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

// Serves as a row of the table below and as the second half of kHandWritten. A later test searches
// the written file for the comment after COM5 with its eight leading spaces, so the spacing here
// has to match that string.
const std::string kReadmePorts =
    "[Ports]\n"
    "COM5=tcp://192.168.1.20:4001        ; raw TCP (\"TCP server\" mode)\n"
    "COM6=rfc2217://192.168.1.20:2217    ; Telnet Com Port Control, RFC 2217\n"
    "COM7=tcp://[fd00::20]:4001          ; IPv6 addresses in brackets\n";

// Gives each row of the table a test of its own, so one misread quirk does not hide the others.
class SameFileTwoReaders : public ::testing::TestWithParam<FileCase> {};

// Checks twice: first that the two readers agree on the whole file, then that each gives the text
// the row names. The second part pins the quirk itself, which agreement alone would leave open,
// for instance if neither reader found the key.
TEST_P(SameFileTwoReaders, ReadEveryKeyAlike)
{
    const FileCase& c = GetParam();
    Files files;
    const std::string path = files.write(c.text);
    const QtView qt = readByQt(path);
    const SettingsFile ours(path);
    EXPECT_EQ(differences(qt, ours), "") << printable(c.text);
    for (const Expected& e : c.expected) {
        // The file is asked with section and key apart, while differences() asks with the whole
        // path and no section, so both ways of looking a key up are covered.
        const auto [section, key] = split(e.key);
        const auto it = qt.values.find(e.key);
        // A key missing from the map and one stored as invalid both come out as no value, so a row
        // can expect std::nullopt for either.
        EXPECT_EQ(it == qt.values.end() ? Text() : it->second, e.text) << "QSettings, " << e.key;
        EXPECT_EQ(ours.value(section, key), e.text) << "file, " << e.key;
    }
}

// In DuplicatedKeys, Config/ComPort is set to 7 at the top level, then to 1, 2 and 3 in the joined
// [Config] sections, so 3 holds. Config/Sub/x gets 6 from Sub\x in [Config] and then 5 from
// [Config\Sub], whose name sorts later, although it stands earlier in the file. The lambda at the
// end turns the row names into test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    HandWritten, SameFileTwoReaders,
    ::testing::Values(
        FileCase{"ReadmePortsExample",
                 kReadmePorts,
                 {{"Ports/COM5", "tcp://192.168.1.20:4001"},
                  {"Ports/COM6", "rfc2217://192.168.1.20:2217"},
                  {"Ports/COM7", "tcp://[fd00::20]:4001"}}},
        FileCase{"CommentsAfterValues",
                 "[Ports]\nCOM1=/dev/ttyUSB0 ; the bench\nCOM2=/dev/a#b # no comment\n"
                 "COM3=\"/dev/x;y\" ; quoted\nCOM4=/dev/z;tight\n",
                 {{"Ports/COM1", "/dev/ttyUSB0"},
                  {"Ports/COM2", "/dev/a#b # no comment"},
                  {"Ports/COM3", "/dev/x;y"},
                  {"Ports/COM4", "/dev/z"}}},
        // '#' opens no comment: a '#' line with '=' is a key of its own, one without is skipped.
        FileCase{"CommentLines",
                 "; by hand\n# hash line\n[Config]\n  ; indented\n\tComPort=3\n#Baudrate=5\n"
                 "; ComPortName=COM9\n",
                 {{"Config/ComPort", "3"},
                  {"Config/#Baudrate", "5"},
                  {"Config/Baudrate", std::nullopt},
                  {"Config/ComPortName", std::nullopt}}},
        FileCase{"Quoting",
                 "[S]\nA=\" spaced \"\nB=\"x\" \"y\"\nC=\"multi\nline\"\nD=\"a,b\" \nE=\"\"\n"
                 "F=\"open to the end\n",
                 {{"S/A", " spaced "},
                  {"S/B", "xy"},
                  {"S/C", "multi\nline"},
                  {"S/D", "a,b"},
                  {"S/E", ""},
                  {"S/F", "open to the end\n"}}},
        FileCase{"Escapes",
                 "[S]\nA=x\\\\y\\\"z\\n\\t\\r|\nB=\\x41\\x4142\\x1F600q\nC=\\101\\0101\\u0041\\q\n"
                 "D=\\0end\nE=cont\\\ninued\nF=\\a\\b\\f\\v\\?\\'\nG=x\\x",
                 {{"S/A", "x\\y\"z\n\t\r|"},
                  {"S/B", "A\xe4\x85\x82\xef\x98\x80q"},  // U+4142, U+F600: cut to 16 bits
                  {"S/C", "AA0041"},
                  {"S/D", std::string("\0end", 4)},
                  {"S/E", "continued"},
                  {"S/F", "\a\b\f\v?'"},
                  {"S/G", "x"}}},
        FileCase{"PercentEncodedNames",
                 "[My%20Sec]\nmy%20key=1\n[%U4E2D]\n%U00e9=2\n%41b=3\n%zz=4\n%U12=5\n%4=6\n"
                 "[Gener%61l]\nx=7\n[%General]\ny=8\n",
                 {{"My Sec/my key", "1"},
                  {"\xe4\xb8\xad/\xc3\xa9", "2"},
                  {"\xe4\xb8\xad/Ab", "3"},
                  {"\xe4\xb8\xad/%zz", "4"},
                  {"\xe4\xb8\xad/%U12", "5"},
                  {"\xe4\xb8\xad/%4", "6"},
                  {"General/x", "7"},
                  {"General/y", "8"}}},
        FileCase{"TopLevelAndGeneral",
                 "top=1\n[General]\ng=2\n[general]\nh=3\n",
                 {{"top", "1"}, {"g", "2"}, {"h", "3"}, {"General/g", std::nullopt}}},
        // A list reads as its elements joined by commas, spaces around them gone.
        FileCase{"Lists",
                 "[S]\nA=a,b\nB=a , b ,\nC=,\nD=\" x \",y\nE=a,@@b\nF=a,@Rect(1 2 3 4)\n"
                 "G=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0,x\n",
                 {{"S/A", "a,b"},
                  {"S/B", "a,b,"},
                  {"S/C", ","},
                  {"S/D", " x ,y"},
                  {"S/E", "a,@b"},
                  {"S/F", ""},
                  {"S/G", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0,x"}}},
        FileCase{"AtForms",
                 "[S]\nA=@@x\nB=@x\nC=@String(x)\nD=@ByteArray(\xc3\xa9)\nE=@Invalid()\n"
                 "F=@Rect(1 2 3 4)\nG=@Rect(1 2)\nH=@Size(1 2)\nI=@Point(1 2)\nJ=@Variant(junk)\n"
                 "K=@ByteArray(\\x41\\xe9)\n",
                 {{"S/A", "@x"},
                  {"S/B", "@x"},
                  {"S/C", "x"},
                  {"S/D", "\xef\xbf\xbd"},
                  {"S/E", std::nullopt},
                  {"S/F", ""},
                  {"S/G", "@Rect(1 2)"},
                  {"S/H", ""},
                  {"S/I", ""},
                  {"S/J", std::nullopt},
                  {"S/K", "A\xef\xbf\xbd"}}},
        FileCase{"KeysWithSpaces",
                 "[Config]\n  my key  =  v w  \n\tCom Port\t=\t3\t\n",
                 {{"Config/my key", "v w"}, {"Config/Com Port", "3"}}},
        FileCase{"CaseSensitive",
                 "[Config]\nComPort=1\ncomport=2\n[config]\nComPort=3\n[CONFIG]\nCOMPORT=4\n",
                 {{"Config/ComPort", "1"},
                  {"Config/comport", "2"},
                  {"config/ComPort", "3"},
                  {"CONFIG/COMPORT", "4"},
                  {"Config/COMPORT", std::nullopt}}},
        // The last one parsed holds: sections in the order of their names, a repeated
        // section as one, in file order; the top level before "Config".
        FileCase{"DuplicatedKeys",
                 "Config\\ComPort=7\n[Config]\nComPort=1\nComPort=2\n[Ports]\nCOM1=a\n[Config]\n"
                 "ComPort=3\nBaudrate=4\n[Config\\Sub]\nx=5\n[Config]\nSub\\x=6\n",
                 {{"Config/ComPort", "3"},
                  {"Config/Baudrate", "4"},
                  {"Ports/COM1", "a"},
                  {"Config/Sub/x", "5"}}},
        FileCase{"Subgroups",
                 "[Config]\na\\b=1\nc/d=2\n[Ports]\n\\COM1=3\n",
                 {{"Config/a/b", "1"}, {"Config/c/d", "2"}, {"Ports/COM1", std::nullopt}}},
        FileCase{"Utf8",
                 "[Ports]\nCOM1=/dev/\xe4\xb8\xad\xc3\xa9\xf0\x9f\x98\x80\n"
                 "COM2=bad\xff\xfe\nCOM3=cut\xe2\x82\nCOM4=\xe2\x82\\x41\xac\nCOM5=\xed\xa0\x80z\n"
                 "COM6=\xc0\xafz\nCOM7=\xe2\x82,\xac\n\xe4\xb8\xad=k\n",
                 {{"Ports/COM1", "/dev/\xe4\xb8\xad\xc3\xa9\xf0\x9f\x98\x80"},
                  {"Ports/COM2", "bad\xef\xbf\xbd\xef\xbf\xbd"},
                  {"Ports/COM3", "cut"},
                  {"Ports/COM4", "A\xe2\x82\xac"},
                  {"Ports/COM5", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},
                  {"Ports/COM6", "\xef\xbf\xbd\xef\xbf\xbdz"},
                  {"Ports/COM7", ",\xe2\x82\xac"},
                  {"Ports/\xe4\xb8\xad", "k"}}},
        FileCase{
            "CrLfAndCr",
            "[Config]\r\nComPort=3\r\nBaudrate=5 ; c\r\n[Ports]\rCOM1=/dev/x\rCOM2=\"a\r\nb\"\r\n",
            {{"Config/ComPort", "3"},
             {"Config/Baudrate", "5"},
             {"Ports/COM1", "/dev/x"},
             {"Ports/COM2", "a\r\nb"}}},
        FileCase{"NoFinalNewline", "[Config]\nComPort=3", {{"Config/ComPort", "3"}}},
        FileCase{"ByteOrderMark", "\xef\xbb\xbf[Config]\nComPort=3\n", {{"Config/ComPort", "3"}}},
        FileCase{"ByteOrderMarkBeforeAKey",
                 "\xef\xbb\xbf\tkey=1\n\xef\xbb\xbf\xef\xbb\xbf[Config]\nComPort=3\n",
                 {{"\tkey", "1"}, {"ComPort", "3"}, {"Config/ComPort", std::nullopt}}},
        // What can be read of a damaged file is read.
        FileCase{"Damaged",
                 "[Config\nComPort=3\n[[[Ports]\nCOM1=x\n]\nz=1\n[a]b]\nq=1\n"
                 "\x00\x01garbage\n[P;x]\nt=1\nno equals sign\n=empty key\n"s,
                 {{"Config/ComPort", "3"}, {"[[Ports/COM1", "x"}, {"a/q", "1"}, {"P/t", "1"}}},
        FileCase{"Binary", "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR=\xff\xd8\xff\xe0;[\x80]\"\\"s, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Files made of the pieces every rule above turns on, in any order.
std::string randomFile(std::mt19937& random, std::size_t pieces)
{
    // Whole lines and section heads stand among the single characters so that many files have real
    // keys to disagree about. Parts of UTF-8 sequences are separate: "\xe2\x82" followed by "\xac"
    // makes one character, with something between them it does not. The NUL is built with a count
    // because the literal "\0" would convert to an empty string. A seed's files depend on the
    // order and number of entries, so a change here gives other files.
    static const std::vector<std::string> kPieces = {"[",
                                                     "]",
                                                     "=",
                                                     ";",
                                                     "#",
                                                     "\"",
                                                     "\\",
                                                     "\n",
                                                     "\r",
                                                     "\r\n",
                                                     " ",
                                                     "\t",
                                                     "\v",
                                                     "\f",
                                                     ",",
                                                     "%",
                                                     "U",
                                                     "0x",
                                                     "4",
                                                     "1",
                                                     "e",
                                                     "A",
                                                     "a",
                                                     "F",
                                                     "g",
                                                     "x",
                                                     "0",
                                                     "7",
                                                     "+",
                                                     "-",
                                                     "n",
                                                     "t",
                                                     "r",
                                                     "?",
                                                     "'",
                                                     "b",
                                                     "@",
                                                     "@@",
                                                     "@String(",
                                                     "@ByteArray(",
                                                     "@Invalid()",
                                                     "@Rect(",
                                                     "@Size(",
                                                     "@Point(",
                                                     ")",
                                                     "(",
                                                     "/",
                                                     "General",
                                                     "general",
                                                     "%General",
                                                     "Config",
                                                     "Ports",
                                                     "COM5",
                                                     "[Config]\n",
                                                     "[Ports]\n",
                                                     "COM5=/dev/x ; c\n",
                                                     "ComPort=3\n",
                                                     "\xef\xbb\xbf",
                                                     "\xe2\x82",
                                                     "\xac",
                                                     "\xc3\xa9",
                                                     "\xff",
                                                     "\xed\xa0\x80",
                                                     "\xf0\x9f\x98\x80",
                                                     "\x80",
                                                     "\xc0",
                                                     "\xe4\xb8\xad",
                                                     std::string(1, '\0')};
    std::string text;
    // Gives 0 to pieces - 1 pieces, so an empty file can occur, and pieces must not be 0. The
    // remainder is used rather than a standard distribution, whose results may differ between
    // libraries, while the sequence of mt19937 is fixed.
    const std::size_t n = random() % pieces;
    for (std::size_t i = 0; i < n; ++i) text += kPieces[random() % kPieces.size()];
    return text;
}

// Looks for disagreements that no row of the table thought of. On failure the message holds the
// whole file in printable form, from which a new row can be made.
TEST(SettingsFileAgainstQSettings, RandomFilesReadAlike)
{
    // A fixed seed, so a failing file comes up again on the next run.
    std::mt19937 random(20240611);
    Files files;
    int failures = 0;
    // Stops after five failures, since one misread rule tends to show in many files and would
    // flood the log.
    for (int i = 0; i < 5000 && failures < 5; ++i) {
        // Even rounds get up to 39 pieces, short enough to read in a message; odd rounds get up to
        // 149, where repeated sections and keys are more likely.
        const std::string text = randomFile(random, i % 2 == 0 ? 40 : 150);
        const std::string path = files.write(text);
        const std::string diff = differences(readByQt(path), SettingsFile(path));
        if (!diff.empty()) {
            ++failures;
            ADD_FAILURE() << printable(text) << "\n" << diff;
        }
        // Keeps thousands of files from piling up in the directory. Both readers are gone by then,
        // and the name is not used again.
        QFile::remove(QString::fromStdString(path));
    }
}

// Values that change when written without care: outer spaces are trimmed, a comma makes a list,
// ';' starts a comment, and a bare @String(x) reads as x. In the value with the NUL the literal is
// split so that the compiler does not read \01 as one octal escape. The digits after it test the
// writer in the same way: \x takes all hex digits that follow, so \x0 followed by a plain 1b would
// read as one character.
const std::vector<std::string> kHardValues = {"",
                                              " lead",
                                              "trail ",
                                              "a,b",
                                              "x;y",
                                              "k=v",
                                              "q\"b\\s",
                                              "@at",
                                              "@@x",
                                              "@String(x)",
                                              "@ByteArray(x)",
                                              "@Invalid()",
                                              "a\0"
                                              "1b"s,
                                              "\t\n\r\a",
                                              "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80",
                                              "#x",
                                              "/dev/ttyUSB0",
                                              "tcp://[fd00::20]:4001",
                                              "\x7f\xc2\x80",
                                              "bad\xff"};

// A value as it comes back: the console took its text through QString, invalid UTF-8 and all.
std::string asQtHasIt(const std::string& text)
{
    // Valid UTF-8 comes back unchanged, while a stray byte becomes U+FFFD: "bad\xff" turns into
    // "bad\xef\xbf\xbd". The size is passed so that a NUL does not end the text.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

// Has to stay below kReadmePorts: within one source file such constants are initialised in the
// order of their definitions, and this one copies the other's text.
const std::string kHandWritten =
    "; KTM27QX console settings, kept by hand\n"
    "[Config]\n"
    "ComPort=2        ; the bench adapter\n"
    "Baudrate=5\n"
    "\n" +
    kReadmePorts;

// Set through the file, every other key and every comment stays, and QSettings reads it all.
TEST(SettingsFileAgainstQSettings, WhatTheFileWritesQSettingsReads)
{
    Files files;
    const std::string original = files.write(kHandWritten);
    // Read once for all rounds, as each of them starts from a copy of the same bytes.
    const Values before = readByQt(original).values;
    // The keys cover the places a value can go: over an existing one with a comment behind it,
    // into a section that lacks the key, into a new section with spaces in its names, and below a
    // subgroup. For "general/x" a plain [general] head will not do, as its keys read as top-level
    // ones.
    for (const char* key : {"Config/ComPort", "Ports/COM5", "Ports/COM9", "New Section/x y",
                            "Config/sub/key", "general/x"}) {
        for (const std::string& value : kHardValues) {
            SCOPED_TRACE(std::string(key) + " = " + printable(value));
            // A new copy for every value, so that edits do not build on each other and QSettings
            // meets a name it has not cached.
            const std::string path = files.write(kHandWritten);
            const auto [section, name] = split(key);
            // The SettingsFile is a temporary and gone before QSettings opens the path.
            SettingsFile(path).setValue(section, name, value);
            const QtView after = readByQt(path);
            // The result must be the old content with this one entry changed or added. Comparing
            // the whole maps also catches a key that was lost, altered or added by the edit.
            Values expected = before;
            expected[key] = asQtHasIt(value);
            EXPECT_EQ(after.values, expected);
            // Opens the file anew, so the value is read back from the disk and not from the object
            // that set it.
            EXPECT_EQ(differences(after, SettingsFile(path)), "");
            QFile f(QString::fromStdString(path));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray written = f.readAll();
            // The last two comments stand behind Config/ComPort and Ports/COM5, two of the keys
            // being set, so the edit must replace the value alone and leave the spaces and the
            // comment after it.
            for (const char* kept :
                 {"; KTM27QX console settings, kept by hand\n", "        ; the bench adapter\n",
                  "        ; raw TCP (\"TCP server\" mode)\n"}) {
                EXPECT_TRUE(written.contains(kept)) << written.toStdString();
            }
        }
    }
}

// The opposite direction: QSettings picks its own quoting, escapes and section names, and the file
// has to understand them.
TEST(SettingsFileAgainstQSettings, WhatQSettingsWritesReadsTheSame)
{
    Files files;
    const std::string path = files.write("");
    Values written;
    {
        // The inner block matters: the destructor of QSettings writes the pending values out, and
        // the file is read below only after that.
        QSettings s(QString::fromStdString(path), QSettings::IniFormat);
        int n = 0;
        // "General" has to remain apart from the top level, which the last, empty group stands
        // for; keys of that group get no section in front.
        for (const char* group : {"Config", "Ports", "My Sec", "General", "\xe4\xb8\xad", ""}) {
            for (const std::string& value : kHardValues) {
                ++n;
                std::string key =
                    (*group != '\0' ? std::string(group) + "/" : "") + "k " + std::to_string(n);
                // Every third key goes one group deeper, so the third is "Config/k 3/deeper". The
                // running number keeps the names distinct across groups and values.
                if (n % 3 == 0) key += "/deeper";
                s.setValue(QString::fromStdString(key),
                           QString::fromUtf8(value.data(), value.size()));
                written[key] = asQtHasIt(value);
            }
        }
        // Stored as a number, not as text; the file must still return "3".
        s.setValue("Config/ComPort", 3);
        written["Config/ComPort"] = "3";
    }
    const SettingsFile ours(path);
    for (const auto& [key, text] : written) {
        // Cuts at the last slash, unlike split(), so that a nested group is given as the section:
        // "Config/k 3" and "deeper". Without a slash both substr() calls start at 0, which gives
        // an empty section and the whole name as key.
        const auto slash = key.rfind('/');
        EXPECT_EQ(ours.value(key.substr(0, slash == std::string::npos ? 0 : slash),
                             key.substr(slash == std::string::npos ? 0 : slash + 1)),
                  text)
            << printable(key);
    }
    // The loop above checks the values that were set; this also checks that the groups list the
    // same keys in both readers, with nothing extra.
    EXPECT_EQ(differences(readByQt(path), ours), "");
}

// Any value set in any file (comments, damage and all) reads in QSettings as set, and every
// other key as before.
TEST(SettingsFileAgainstQSettings, RandomEditsReadAlike)
{
    std::mt19937 random(7);
    Files files;
    // Both spellings of General are here because they are stored under heads that must not be
    // mistaken for the top level, and the last name needs encoding beyond ASCII.
    const std::vector<std::string> sections = {"Config",  "Ports",  "General",
                                               "general", "My Sec", "\xe4\xb8\xad"};
    // "%" and ";" mean something in the file's own syntax and have to be written so that they read
    // back as names; "sub/key" lands in a subgroup of the section.
    const std::vector<std::string> keys = {"ComPort", "COM5", "x y",    "\xc3\xa9",
                                           "%",       ";",    "sub/key"};
    int failures = 0;
    for (int i = 0; i < 3000 && failures < 5; ++i) {
        const std::string text = randomFile(random, 40);
        const std::string section = sections[random() % sections.size()];
        const std::string key = keys[random() % keys.size()];
        const std::string value = kHardValues[random() % kHardValues.size()];
        // The edit works on the text alone. Reading before and after is left to QSettings, so a
        // mistake shared by the file's reader and writer cannot cancel itself out here.
        const auto edited = IniDocument(text).withValue(section, key, value);
        if (!edited) continue;  // no text holds it: the file is left alone
        // The two texts go into files of different names, so the second reading cannot be answered
        // from what QSettings kept of the first.
        const QtView before = readByQt(files.write(text));
        const QtView after = readByQt(files.write(*edited));
        Values expected = before.values;
        const std::string target = section + "/" + key;
        // Replaces the entry if the random file already had this key and adds it if not; either
        // way it is the one difference allowed.
        expected[target] = asQtHasIt(value);
        if (after.values != expected) {
            ++failures;
            // Shows the text before the edit, the edit and the text after it, which is enough to
            // repeat the case by hand.
            ADD_FAILURE() << printable(text) << "\nset " << target << " = " << printable(value)
                          << "\nwritten " << printable(*edited);
        }
    }
}

}  // namespace
}  // namespace ktm
