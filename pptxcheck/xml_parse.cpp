/*
 * Builds an `XmlNode` tree from one expat pass over a whole part. Expat calls the handlers with a
 * `TreeBuilder` as user data: a start tag adds a node and opens it, text goes to the innermost
 * open node, and an end tag closes that node. A handler that refuses something records a message
 * and stops the parser, and `parseXml` then turns that message, or expat's own error, into the
 * thrown `Error`. Names pass through the caller's `XmlNamePool`, which must outlive the returned
 * tree.
 */
#include "pptxcheck/xml_parse.h"

#include <expat.h>

#include <memory>
#include <optional>
#include <vector>

#include "pptxcheck/error.h"
#include "pptxcheck/filled.h"
#include "pptxcheck/messages.h"
#include "pptxcheck/quote.h"

namespace tessel::pptxcheck {
namespace {

// Between a namespace URI and a local name in the names expat reports; XML text cannot hold it.
constexpr char kNameSeparator = '\x01';

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// The state of one parse: the tree built so far and the first failure, which stops the parser.
struct TreeBuilder {
  TreeBuilder(XML_Parser parserIn, XmlNamePool& namesIn) : parser(parserIn), names(namesIn) {}

  XML_Parser parser;
  XmlNamePool& names;
  std::optional<XmlNode> root;
  // The path from the root to the current element. The pointers stay valid because a node gains a
  // new child only while it is innermost, when its earlier children are closed; a reallocation of
  // its `children` therefore moves no open node.
  std::vector<XmlNode*> open;
  std::size_t elements = 0;
  std::optional<std::string> structureFailure;  // reported bare
  std::optional<std::string> readerFailure;     // reported under "parse %q"

  bool stopped() const { return structureFailure || readerFailure; }

  void stop(std::optional<std::string>& slot, std::string message) {
    // The first message wins, because expat can still make a callback after a stop. The stop is
    // not resumable and makes `XML_Parse` return an error, which is where `parseXml` looks for the
    // message.
    if (!stopped()) slot = std::move(message);
    XML_StopParser(parser, XML_FALSE);
  }

  XmlName name(std::string_view expatName) { return names.qualified(expatName, kNameSeparator); }
};

TreeBuilder& builderOf(void* data) { return *static_cast<TreeBuilder*>(data); }

void onStart(void* data, const XML_Char* elementName, const XML_Char** attributes) {
  TreeBuilder& b = builderOf(data);
  if (b.stopped()) return;
  // Tested before the push: with 256 elements open, a start tag would make level 257 and is
  // refused.
  if (b.open.size() >= kXmlDepthLimit) return b.stop(b.structureFailure, kXmlNestingTooDeep);
  if (++b.elements > kXmlElementLimit) return b.stop(b.structureFailure, kXmlTooManyElements);
  XmlNode node;
  node.name = b.name(elementName);
  // Attributes past the specified ones are defaults from a document type declaration, which
  // the checker does not take.
  int specified = XML_GetSpecifiedAttributeCount(b.parser);
  // The count covers names and values separately: two specified attributes give 4, and the loop
  // reads the pairs at 0 and 2.
  for (int i = 0; i + 1 < specified; i += 2) {
    node.attrs.push_back({b.name(attributes[i]), attributes[i + 1]});
  }
  if (b.open.empty()) {
    if (b.root) return b.stop(b.structureFailure, kMultipleXmlRoots);
    b.root = std::move(node);
    b.open.push_back(&*b.root);
  } else {
    b.open.back()->children.push_back(std::move(node));
    // The address is taken after the move into the vector, since the local `node` is gone when the
    // handler returns.
    b.open.push_back(&b.open.back()->children.back());
  }
}

// Expat may still report the end of an empty element whose start stopped the parse.
void onEnd(void* data, const XML_Char*) {
  TreeBuilder& b = builderOf(data);
  if (!b.stopped()) b.open.pop_back();
}

void onText(void* data, const XML_Char* text, int length) {
  TreeBuilder& b = builderOf(data);
  if (!b.stopped() && !b.open.empty()) {
    // Expat may deliver one run of text in several pieces, without a terminating null, so pieces
    // are appended by length. "<a>x<b/>y</a>" leaves "xy" in a.
    b.open.back()->text.append(text, static_cast<std::size_t>(length));
  }
}

bool isUtf8Label(const XML_Char* encoding) {
  std::string_view label(encoding);
  // Letter case is ignored but the hyphen is required: "Utf-8" matches, "UTF8" has four characters
  // and does not.
  if (label.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    char c = label[i] >= 'A' && label[i] <= 'Z' ? static_cast<char>(label[i] - 'A' + 'a')
                                                : label[i];
    if (c != "utf-8"[i]) return false;
  }
  return true;
}

void onDeclaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
  TreeBuilder& b = builderOf(data);
  // The encoding given to `XML_ParserCreateNS` overrides the declared one, so expat itself would
  // not object to another label. A declaration without an encoding passes null and is accepted.
  if (encoding && !isUtf8Label(encoding)) b.stop(b.readerFailure, kXmlOtherEncoding);
}

void onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                         const XML_Char*, const XML_Char*, const XML_Char*) {
  TreeBuilder& b = builderOf(data);
  b.stop(b.readerFailure, kXmlEntityDeclaration);
}

void onSkippedEntity(void* data, const XML_Char*, int) {
  TreeBuilder& b = builderOf(data);
  // Expat calls this instead of failing when a document type declaration it has not fully read
  // might have declared the entity; the message is the one for a plain undefined entity.
  b.stop(b.readerFailure, XML_ErrorString(XML_ERROR_UNDEFINED_ENTITY));
}

bool isXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of `rest` up to and including the first `terminator`; npos when there is none.
std::size_t through(std::string_view rest, std::string_view terminator) {
  std::size_t found = rest.find(terminator);
  // npos is passed on as it is, since adding the terminator's size would wrap it to a small,
  // valid-looking length.
  return found == std::string_view::npos ? found : found + terminator.size();
}

// Whether character data that is not blank comes before the first element, at or before
// `limit`: the prolog's declarations, comments and processing instructions are stepped over.
bool textBeforeRoot(std::string_view content, std::size_t limit) {
  std::size_t at = 0;
  while (at < content.size() && at <= limit) {
    std::string_view rest = content.substr(at);
    std::size_t length = 1;
    if (rest.starts_with("<?")) {
      length = through(rest, "?>");
    } else if (rest.starts_with("<!--")) {
      length = through(rest, "-->");
    } else if (rest.starts_with("<!")) {
      // A "[" before the first ">" means an internal subset, whose own declarations contain ">",
      // so the end sought is "]>".
      length = rest.find('[') < rest.find('>') ? through(rest, "]>") : through(rest, ">");
    } else if (!isXmlBlank(rest[0])) {
      // The first "<" that opens none of the above starts the root, so no text came before it.
      return rest[0] != '<';
    }
    if (length == std::string_view::npos) return false;
    at += length;
  }
  return false;
}

// The Part's own message for what expat reports about the document's top level, if it is one.
std::optional<std::string> topLevelMessage(const TreeBuilder& b, std::string_view content,
                                           XML_Error code) {
  auto offset = static_cast<std::size_t>(XML_GetCurrentByteIndex(b.parser));
  if (code == XML_ERROR_NO_ELEMENTS && !b.root) return kEmptyXml;
  if (code == XML_ERROR_JUNK_AFTER_DOC_ELEMENT) {
    std::string_view at = offset < content.size() ? content.substr(offset) : std::string_view();
    // In "<a/><b/>" the error is at offset 4, where "<b" means a second root; in "<a/>x" it is
    // text.
    bool element = at.size() > 1 && at[0] == '<' && at[1] != '!' && at[1] != '?';
    return element ? kMultipleXmlRoots : kTextOutsideRoot;
  }
  if (!b.root && textBeforeRoot(content, offset)) return kTextOutsideRoot;
  return std::nullopt;
}

}  // namespace

std::string_view XmlNamePool::intern(std::string_view name) {
  auto found = names_.find(name);
  // Set elements keep their address when the table grows, so views handed out earlier remain
  // valid.
  if (found == names_.end()) found = names_.emplace(name).first;
  return *found;
}

XmlName XmlNamePool::qualified(std::string_view reported, char separator) {
  auto found = reported_.find(reported);
  if (found != reported_.end()) return found->second;
  // "urn:x", the separator and "p" become namespace "urn:x" and local name "p"; a bare "p" gets an
  // empty namespace.
  std::size_t at = reported.find(separator);
  XmlName name = at == std::string_view::npos
                     ? XmlName{"", intern(reported)}
                     : XmlName{intern(reported.substr(0, at)), intern(reported.substr(at + 1))};
  reported_.emplace(reported, name);
  return name;
}

XmlNode parseXml(std::string_view content, std::string_view part, XmlNamePool& names) {
  // Dropped here rather than left to expat, so that the byte offsets `topLevelMessage` uses index
  // this same view.
  if (content.size() > 2 && content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
      XML_ParserCreateNS("UTF-8", kNameSeparator));
  if (!parser) throw std::bad_alloc();
  TreeBuilder builder(parser.get(), names);
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  XML_SetXmlDeclHandler(parser.get(), onDeclaration);
  XML_SetEntityDeclHandler(parser.get(), onEntityDeclaration);
  XML_SetSkippedEntityHandler(parser.get(), onSkippedEntity);
  auto parseFailure = [&](const std::string& message) {
    return wrap(withQuoted(kParsePart, part), Error(message));
  };
  if (XML_Parse(parser.get(), content.data(), static_cast<int>(content.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    // Recorded failures come first: after a stop, expat's own code says only that parsing was
    // aborted.
    if (builder.structureFailure) throw Error(*builder.structureFailure);
    if (builder.readerFailure) throw parseFailure(*builder.readerFailure);
    XML_Error code = XML_GetErrorCode(parser.get());
    if (auto message = topLevelMessage(builder, content, code)) throw Error(*message);
    auto line = static_cast<std::int64_t>(XML_GetCurrentLineNumber(parser.get()));
    throw parseFailure(filled(filled(kXmlSyntaxError, line), XML_ErrorString(code)));
  }
  if (!builder.root) throw Error(kEmptyXml);
  return std::move(*builder.root);
}

}  // namespace tessel::pptxcheck
