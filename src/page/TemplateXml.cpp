#include "page/TemplateXml.h"


#include <tinyxml.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <fcntl.h>

namespace tvx::treeNode {
namespace {

void SetWhy(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

std::unique_ptr<CMatrimonioTreeNode> BuildDocument(const TiXmlDocument& doc, CD3DObj* device, std::string* why)
{
    const TiXmlElement* root = doc.FirstChildElement();
    if (!root) {
        SetWhy(why, "no element");
        return nullptr;
    }
    auto document = std::make_unique<CMatrimonioTreeNode>(*root, device, nullptr);
    document->ReadChildElements(*root);
    return document;
}

bool WriteFileReplacing(const std::string& path, const std::string& content)
{
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !synced || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

app::XmlLimits TemplateLimits()
{
    app::XmlLimits limits;
    limits.maxBytes = kMaxTemplateBytes;
    limits.maxDepth = kMaxTemplateDepth;
    limits.maxElements = kMaxTemplateElements;
    return limits;
}

bool ParseCheckedXml(std::string_view text, TiXmlDocument& doc, std::string* why)
{
    const app::XmlLimits limits = TemplateLimits();
    if (text.size() > limits.maxBytes) {
        SetWhy(why, "text too long");
        return false;
    }
    // UTF-8 (a byte-order mark allowed), UTF-16 with a mark, or CP1252 from
    // older Windows stations: decoded to valid UTF-8 before anything else,
    // so the check below reads what the parser reads.
    const std::string prepared = app::PrepareXmlText(text);
    if (!app::XmlWithinLimits(prepared, limits, why))
        return false;
    doc.Parse(prepared.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
        SetWhy(why, std::string("XML error: ") + doc.ErrorDesc() + " (row " + std::to_string(doc.ErrorRow()) +
                        ", column " + std::to_string(doc.ErrorCol()) + ")");
        return false;
    }
    return true;
}

namespace {

// A template-sized XML file, read and checked.
bool ReadCheckedXmlFile(const std::string& path, TiXmlDocument& doc, std::string* why)
{
    std::string text;
    return app::ReadTextFile(path, kMaxTemplateBytes, text, why) && ParseCheckedXml(text, doc, why);
}

} // namespace

std::unique_ptr<CMatrimonioTreeNode> LoadTemplateFile(const std::string& path, CD3DObj* device, std::string* why)
{
    TiXmlDocument doc;
    if (!ReadCheckedXmlFile(path, doc, why))
        return nullptr;
    auto document = BuildDocument(doc, device, why);
    if (document)
        document->SetTemplatePath(path);
    return document;
}

std::unique_ptr<CMatrimonioTreeNode> ParseTemplateXml(std::string_view text, CD3DObj* device, std::string* why)
{
    TiXmlDocument doc;
    if (!ParseCheckedXml(text, doc, why))
        return nullptr;
    return BuildDocument(doc, device, why);
}

std::string WritePageText(CTreeNode& root)
{
    TiXmlDocument doc;
    root.SaveXml(doc);
    std::string text;
    text << doc;
    return text;
}

bool SaveTreeFile(CTreeNode& node, const std::string& path)
{
    TiXmlDocument doc;
    node.SaveXml(doc);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return WriteFileReplacing(path, printer.Str());
}

std::unique_ptr<CTreeNode> LoadNodeFile(const std::string& path, std::string* why)
{
    TiXmlDocument doc;
    if (!ReadCheckedXmlFile(path, doc, why))
        return nullptr;
    const TiXmlElement* root = doc.FirstChildElement();
    if (!root) {
        SetWhy(why, "no element");
        return nullptr;
    }
    return CreateTreeNodeFromXml(*root, nullptr);
}

} // namespace tvx::treeNode
