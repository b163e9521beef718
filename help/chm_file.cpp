#include "chm_file.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

#include "core/codepage.h"

namespace help {
namespace {

QString withRoot(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

bool isPage(const QString& path)
{
    return path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive);
}

bool isCyrillicLanguage(quint32 languageId)
{
    switch (languageId & 0x3FF) {
        case 0x02:  // Bulgarian
        case 0x19:  // Russian
        case 0x22:  // Ukrainian
        case 0x23:  // Belarusian
        case 0x2F:  // Macedonian
        case 0x3F:  // Kazakh
        case 0x40:  // Kyrgyz
        case 0x44:  // Tatar
        case 0x50:  // Mongolian
            return true;
        default:
            break;
    }
    switch (languageId & 0xFFFF) {
        case 0x0C1A:  // Serbian, Cyrillic
        case 0x1C1A:
        case 0x201A:  // Bosnian, Cyrillic
        case 0x0843:  // Uzbek, Cyrillic
            return true;
        default:
            return false;
    }
}

QString fromCp1251(const QByteArray& bytes)
{
    return QString::fromStdString(core::cp1251ToUtf8(std::string_view(bytes.data(), bytes.size())));
}

QByteArray cBytes(const QByteArray& bytes)
{
    const qsizetype end = bytes.indexOf('\0');
    return end < 0 ? bytes : bytes.left(end);
}

QString decodeEntities(const QString& text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);"));
    QString out;
    qsizetype last = 0;
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        QString replacement = m.captured(0);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)
                                  ? name.mid(2).toUInt(&ok, 16)
                                  : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF) {
                const char32_t c = code;
                replacement = QString::fromUcs4(&c, 1);
            }
        } else if (name == QLatin1String("amp")) {
            replacement = QStringLiteral("&");
        } else if (name == QLatin1String("lt")) {
            replacement = QStringLiteral("<");
        } else if (name == QLatin1String("gt")) {
            replacement = QStringLiteral(">");
        } else if (name == QLatin1String("quot")) {
            replacement = QStringLiteral("\"");
        } else if (name == QLatin1String("apos")) {
            replacement = QStringLiteral("'");
        } else if (name == QLatin1String("nbsp")) {
            replacement = QChar(0xA0);
        }
        out += replacement;
        last = m.capturedEnd();
    }
    return out + text.mid(last);
}

// name → value of the attributes inside one tag.
QString attribute(const QString& attributes, const QString& wanted)
{
    static const QRegularExpression pair(
        QStringLiteral(R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re"));
    for (auto it = pair.globalMatch(attributes); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(1).compare(wanted, Qt::CaseInsensitive) == 0) {
            for (int group = 2; group <= 4; ++group)
                if (m.capturedStart(group) >= 0)
                    return decodeEntities(m.captured(group));
        }
    }
    return {};
}

// The value of "Key=" in the [OPTIONS] section of a project file.
QString projectOption(const QString& project, const QString& key)
{
    bool inOptions = false;
    for (QString line : project.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inOptions = line.compare(QLatin1String("[OPTIONS]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inOptions && eq > 0 && line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

}  // namespace

ChmFile::ChmFile(const QString& path)
{
    auto stored = extractHelpFile(path);
    if (!stored)
        return;
    files_ = std::move(*stored);
    for (qsizetype i = 0; i < qsizetype(files_.size()); ++i)
        index_.insert(files_[size_t(i)].path.toLower(), i);
    open_ = true;
    readSystemFile();
    readProjectFallbacks();
}

ChmFile::~ChmFile() = default;

std::optional<QByteArray> ChmFile::read(const QString& path) const
{
    const auto at = index_.constFind(withRoot(path).toLower());
    if (path.isEmpty() || at == index_.constEnd())
        return std::nullopt;
    return files_[size_t(*at)].data;
}

QStringList ChmFile::files() const
{
    QStringList paths;
    for (const StoredFile& file : files_)
        if (!file.path.startsWith(QLatin1String("/#")) && !file.path.startsWith(QLatin1String("/$")))
            paths << file.path;
    return paths;
}

// The #SYSTEM file: a version word, then records of (code, length, data).
void ChmFile::readSystemFile()
{
    const auto system = read(QStringLiteral("/#SYSTEM"));
    if (!system || system->size() < 4)
        return;
    const auto* data = reinterpret_cast<const unsigned char*>(system->constData());
    const qsizetype size = system->size();
    QByteArray title, topic, contents, index;
    for (qsizetype at = 4; at + 4 <= size;) {
        const int code = data[at] | data[at + 1] << 8;
        const qsizetype length = data[at + 2] | data[at + 3] << 8;
        at += 4;
        if (at + length > size)
            break;
        const QByteArray value = system->mid(at, length);
        switch (code) {
            case 0:
                contents = cBytes(value);
                break;
            case 1:
                index = cBytes(value);
                break;
            case 2:
                topic = cBytes(value);
                break;
            case 3:
                title = cBytes(value);
                break;
            case 4:
                if (length >= 4)
                    languageId_ = quint32(data[at]) | quint32(data[at + 1]) << 8 |
                                  quint32(data[at + 2]) << 16 | quint32(data[at + 3]) << 24;
                break;
            default:
                break;
        }
        at += length;
    }
    title_ = decodeText(title);
    defaultTopic_ = topic.isEmpty() ? QString() : withRoot(decodeText(topic));
    contentsFile_ = contents.isEmpty() ? QString() : withRoot(decodeText(contents));
    indexFile_ = index.isEmpty() ? QString() : withRoot(decodeText(index));
}

// What #SYSTEM does not say is looked for in a project file stored alongside the pages,
// then in the contents and the pages themselves.
void ChmFile::readProjectFallbacks()
{
    const QStringList stored = files();
    if (title_.isEmpty() || defaultTopic_.isEmpty() || contentsFile_.isEmpty() || indexFile_.isEmpty()) {
        for (const QString& path : stored) {
            if (!path.endsWith(QLatin1String(".hhp"), Qt::CaseInsensitive))
                continue;
            const QString project = decodeText(read(path).value_or(QByteArray()));
            if (title_.isEmpty())
                title_ = projectOption(project, QStringLiteral("Title"));
            if (defaultTopic_.isEmpty() && !projectOption(project, "Default topic").isEmpty())
                defaultTopic_ = withRoot(projectOption(project, "Default topic"));
            if (contentsFile_.isEmpty() && !projectOption(project, "Contents file").isEmpty())
                contentsFile_ = withRoot(projectOption(project, "Contents file"));
            if (indexFile_.isEmpty() && !projectOption(project, "Index file").isEmpty())
                indexFile_ = withRoot(projectOption(project, "Index file"));
            break;
        }
    }
    const auto storedWith = [&stored](const char* suffix) {
        const auto found = std::find_if(stored.begin(), stored.end(), [suffix](const QString& p) {
            return p.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
        });
        return found != stored.end() ? *found : QString();
    };
    if (contentsFile_.isEmpty())
        contentsFile_ = storedWith(".hhc");
    if (indexFile_.isEmpty())
        indexFile_ = storedWith(".hhk");
    if (defaultTopic_.isEmpty()) {
        for (const ContentsEntry& entry : contents()) {
            if (!entry.local.isEmpty()) {
                defaultTopic_ = withRoot(entry.local);
                break;
            }
        }
    }
}

std::vector<ContentsEntry> ChmFile::contents() const
{
    if (auto hhc = read(contentsFile_)) {
        auto tree = parseSitemap(decodeHtml(*hhc));
        if (!tree.empty())
            return tree;
    }
    QStringList pages;
    for (const QString& path : files())
        if (isPage(path))
            pages << path;
    pages.sort(Qt::CaseInsensitive);
    std::vector<ContentsEntry> list;
    for (const QString& page : pages) {
        QString name = htmlTitle(decodeHtml(read(page).value_or(QByteArray())));
        if (name.isEmpty())
            name = page.mid(page.lastIndexOf(QLatin1Char('/')) + 1);
        list.push_back({name, page.mid(1), {}});
    }
    return list;
}

std::vector<ContentsEntry> ChmFile::index() const
{
    const auto hhk = read(indexFile_);
    return hhk ? parseSitemap(decodeHtml(*hhk)) : std::vector<ContentsEntry>();
}

QString ChmFile::decodeText(const QByteArray& bytes) const
{
    return decodeHelpText(bytes, languageId_);
}

QString ChmFile::decodeHtml(const QByteArray& bytes) const
{
    return decodeHelpHtml(bytes, languageId_);
}

QString decodeHelpText(const QByteArray& bytes, quint32 languageId)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return isCyrillicLanguage(languageId) ? fromCp1251(bytes) : QString::fromLatin1(bytes);
}

QString decodeHelpHtml(const QByteArray& bytes, quint32 languageId)
{
    static const QRegularExpression charset(
        QStringLiteral(R"re(<meta[^>]*charset\s*=\s*["']?\s*([-A-Za-z0-9_.:]+))re"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = charset.match(QString::fromLatin1(bytes.left(4096)));
    if (m.hasMatch()) {
        const QString name = m.captured(1).toLower();
        if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
            return QString::fromUtf8(bytes);
        if (name == QLatin1String("windows-1251") || name == QLatin1String("cp1251") ||
            name == QLatin1String("x-cp1251") || name == QLatin1String("win-1251"))
            return fromCp1251(bytes);
        if (name == QLatin1String("iso-8859-1") || name == QLatin1String("latin1") ||
            name == QLatin1String("windows-1252") || name == QLatin1String("us-ascii"))
            return QString::fromLatin1(bytes);
    }
    return decodeHelpText(bytes, languageId);
}

std::vector<ContentsEntry> parseSitemap(const QString& text)
{
    static const QRegularExpression tag(QStringLiteral(R"re(<\s*(/?)\s*([A-Za-z]+)([^>]*)>)re"));
    std::vector<ContentsEntry> root;
    std::vector<std::vector<ContentsEntry>*> levels{&root};
    int listDepth = 0;
    std::optional<ContentsEntry> entry;
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const bool closing = !m.captured(1).isEmpty();
        const QString name = m.captured(2).toLower();
        if (name == QLatin1String("ul")) {
            if (!closing) {
                // A nested list holds the children of the entry just before it.
                if (++listDepth > 1) {
                    auto* parent = levels.back();
                    levels.push_back(parent->empty() ? parent : &parent->back().children);
                }
            } else if (listDepth > 0) {
                if (listDepth-- > 1)
                    levels.pop_back();
            }
        } else if (name == QLatin1String("object")) {
            if (!closing) {
                if (attribute(m.captured(3), QStringLiteral("type"))
                        .compare(QLatin1String("text/sitemap"), Qt::CaseInsensitive) == 0)
                    entry.emplace();
            } else if (entry) {
                if (!entry->name.isEmpty() || !entry->local.isEmpty())
                    levels.back()->push_back(std::move(*entry));
                entry.reset();
            }
        } else if (name == QLatin1String("param") && entry && !closing) {
            const QString key = attribute(m.captured(3), QStringLiteral("name"));
            const QString value = attribute(m.captured(3), QStringLiteral("value"));
            if (key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0 && entry->name.isEmpty())
                entry->name = value;
            else if (key.compare(QLatin1String("Local"), Qt::CaseInsensitive) == 0 && entry->local.isEmpty())
                entry->local = value;
        }
    }
    return root;
}

QString htmlTitle(const QString& html)
{
    static const QRegularExpression title(
        QStringLiteral(R"re(<title[^>]*>(.*?)</title\s*>)re"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const auto m = title.match(html);
    return m.hasMatch() ? decodeEntities(m.captured(1)).simplified() : QString();
}

}  // namespace help
