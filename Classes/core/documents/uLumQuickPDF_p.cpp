/*
 * Collects freshly drawn pages in a batch, which is a small PDF of its own written by Qt, and
 * merges them into one qpdf document that is finally serialised to bytes. BeginPage opens or
 * extends the batch and FlushPages parses it and appends its pages to `doc`, so drawn pages are
 * not part of `doc` before a flush. WriteToMemory runs the closing steps in order: flush,
 * outlines, the PDF/A decision, encryption, writing. Outlines and encryption settings wait beside
 * the document until then.
 */
#include "uLumQuickPDF_p.h"

#include <QColorSpace>
#include <QXmlStreamWriter>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

std::string OwnerOrUserPassword(const QString &password, TPDFEncryptionLevel level)
{
    // Up to 128-bit AES the password is PDFDocEncoding text; one it cannot hold is kept as UTF-8
    // rather than weakened to "?"; the reader tries that form first.
    const std::string utf8 = Utf8(password);
    // 256-bit AES defines its passwords as UTF-8, so nothing is converted at this level.
    if (level == TPDFEncryptionLevel::pel256bitAes)
        return utf8;
    std::string pdfDoc;
    // The conversion returns false when a character had to be replaced, and its result is then
    // discarded whole: "é" becomes the single byte E9, while a Cyrillic password stays UTF-8
    // throughout.
    return QUtil::utf8_to_pdf_doc(utf8, pdfDoc, '?') ? pdfDoc : utf8;
}

// The XMP packet of a PDF/A-1b document; the entries it repeats must equal the information entries.
QByteArray PdfAMetadata(QPDFObjectHandle info)
{
    // An absent entry gives no value and its XMP element is left out; an empty string still gives
    // an empty element. Without an information dictionary `info` is null, every lookup finds
    // nothing, and the packet holds just the PDF/A identification and empty descriptions.
    auto text = [&info](const char *key) -> std::optional<QString> {
        QPDFObjectHandle value = info.getKeyIfDict(key);
        if (!value.isString())
            return std::nullopt;
        return FromUtf8(value.getUTF8Value());
    };
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.writeProcessingInstruction(u"xpacket"_s, u"begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\""_s);
    // The writer holds a namespace declared between elements for the next start tag, and puts one
    // declared while a start tag is open into that tag. Both x and rdf therefore land on
    // x:xmpmeta.
    w.writeNamespace(u"adobe:ns:meta/"_s, u"x"_s);
    w.writeStartElement(u"adobe:ns:meta/"_s, u"xmpmeta"_s);
    const QString rdf = u"http://www.w3.org/1999/02/22-rdf-syntax-ns#"_s;
    w.writeNamespace(rdf, u"rdf"_s);
    w.writeStartElement(rdf, u"RDF"_s);
    // Leaves the rdf:Description element open, so the caller writes its properties and then ends
    // it. The attribute and the namespace must come before any content, while the start tag can
    // still take them.
    auto description = [&](const QString &ns, const QString &prefix) {
        w.writeStartElement(rdf, u"Description"_s);
        w.writeAttribute(rdf, u"about"_s, QString());
        w.writeNamespace(ns, prefix);
    };
    // XMP types title and description as language alternatives, so the text sits in an rdf:Alt
    // with an x-default item; a plain text element would have the wrong type.
    auto langAlt = [&](const QString &ns, const QString &name, const QString &value) {
        w.writeStartElement(ns, name);
        w.writeStartElement(rdf, u"Alt"_s);
        w.writeStartElement(rdf, u"li"_s);
        w.writeAttribute(u"xml:lang"_s, u"x-default"_s);
        w.writeCharacters(value);
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndElement();
    };

    const QString pdfaid = u"http://www.aiim.org/pdfa/ns/id/"_s;
    description(pdfaid, u"pdfaid"_s);
    w.writeTextElement(pdfaid, u"part"_s, u"1"_s);
    w.writeTextElement(pdfaid, u"conformance"_s, u"B"_s);
    w.writeEndElement();

    const QString dc = u"http://purl.org/dc/elements/1.1/"_s;
    description(dc, u"dc"_s);
    if (const auto title = text("/Title"))
        langAlt(dc, u"title"_s, *title);
    // Creator is an ordered list in Dublin Core, hence rdf:Seq; the whole author text becomes its
    // one item, even if it names several people.
    if (const auto author = text("/Author")) {
        w.writeStartElement(dc, u"creator"_s);
        w.writeStartElement(rdf, u"Seq"_s);
        w.writeTextElement(rdf, u"li"_s, *author);
        w.writeEndElement();
        w.writeEndElement();
    }
    if (const auto subject = text("/Subject"))
        langAlt(dc, u"description"_s, *subject);
    w.writeEndElement();

    const QString xmp = u"http://ns.adobe.com/xap/1.0/"_s;
    description(xmp, u"xmp"_s);
    if (const auto creator = text("/Creator"))
        w.writeTextElement(xmp, u"CreatorTool"_s, *creator);
    w.writeEndElement();

    const QString pdf = u"http://ns.adobe.com/pdf/1.3/"_s;
    description(pdf, u"pdf"_s);
    if (const auto producer = text("/Producer"))
        w.writeTextElement(pdf, u"Producer"_s, *producer);
    if (const auto keywords = text("/Keywords"))
        w.writeTextElement(pdf, u"Keywords"_s, *keywords);
    w.writeEndElement();

    w.writeEndElement(); // rdf:RDF
    w.writeEndElement(); // x:xmpmeta
    w.writeProcessingInstruction(u"xpacket"_s, u"end=\"w\""_s);
    return xml;
}

} // namespace

TLumQuickPDFPrivate::TLumQuickPDFPrivate()
{
    ResetDocument();
}

TLumQuickPDFPrivate::~TLumQuickPDFPrivate()
{
    // Pages not flushed by now are discarded, not saved.
    DropBatch();
}

void TLumQuickPDFPrivate::ResetDocument()
{
    DropBatch();
    // The old document is destroyed here, before `source` is cleared, because a loaded one still
    // reads from those bytes.
    doc = std::make_unique<QPDF>();
    doc->setSuppressWarnings(true);
    doc->emptyPDF();
    source.clear();
    outlines.clear();
    encryption.reset();
    pdfaClaimed = false;
}

bool TLumQuickPDFPrivate::BeginPage()
{
    // A batch has one layout and one PDF version. When either changes, the pages drawn so far move
    // into the document first, which keeps the page order: two portrait pages are flushed before a
    // landscape page opens a new batch.
    if (batchPainter && (batchLayout != pageLayout || batchPdfA != pdfaMode))
        FlushPages();
    if (batchPainter)
        return batchWriter->newPage();
    batchBytes.clear();
    batchBuffer = std::make_unique<QBuffer>(&batchBytes);
    batchBuffer->open(QIODevice::WriteOnly);
    batchWriter = std::make_unique<QPdfWriter>(batchBuffer.get());
    batchWriter->setResolution(72);
    batchWriter->setPdfVersion(pdfaMode ? QPagedPaintDevice::PdfVersion_A1b
                                        : QPagedPaintDevice::PdfVersion_1_4);
    batchWriter->setPageLayout(pageLayout);
    batchLayout = pageLayout;
    batchPdfA = pdfaMode;
    batchPainter = std::make_unique<QPainter>();
    // A successful begin already provides the first page, so newPage serves the later ones only.
    // On failure the members are reset, because a non-null batchPainter is what marks a batch as
    // open.
    if (batchPainter->begin(batchWriter.get()))
        return true;
    batchPainter.reset();
    batchWriter.reset();
    batchBuffer.reset();
    return false;
}

void TLumQuickPDFPrivate::FlushPages()
{
    if (!batchPainter)
        return;
    // Ending the painter makes Qt write the closing part of the PDF; until then the bytes are not
    // a complete file.
    batchPainter->end();
    // This copy keeps the data alive when DropBatch clears batchBytes. The batch is closed before
    // parsing, so an exception from qpdf leaves no batch behind and the next BeginPage starts
    // afresh.
    const QByteArray bytes = batchBytes;
    DropBatch();
    QPDF pages;
    pages.setSuppressWarnings(true);
    // The batch bytes go away with this call, so its streams are copied now, not when saving.
    pages.setImmediateCopyFrom(true);
    pages.processMemoryFile("drawn pages", bytes.constData(), size_t(bytes.size()));
    QPDFPageDocumentHelper target(*doc);
    // The `false` appends each page at the end instead of inserting it at the front.
    for (auto &page : QPDFPageDocumentHelper(pages).getAllPages())
        target.addPage(page, false);
}

// Tears down in reverse order of creation, since the painter draws on the writer, the writer
// writes to the buffer and the buffer fills batchBytes. Does no harm without a batch or after
// FlushPages has ended the painter.
void TLumQuickPDFPrivate::DropBatch()
{
    if (batchPainter && batchPainter->isActive())
        batchPainter->end();
    batchPainter.reset();
    batchWriter.reset();
    batchBuffer.reset();
    batchBytes.clear();
}

void TLumQuickPDFPrivate::DropPages()
{
    DropBatch();
    QPDFPageDocumentHelper pages(*doc);
    // getAllPages returns a list of its own, so removing pages does not disturb the loop. Outlines
    // are kept, and their page numbers then refer to whatever pages come next.
    for (auto &page : pages.getAllPages())
        pages.removePage(page);
}

QPDFObjectHandle TLumQuickPDFPrivate::Info(bool create)
{
    QPDFObjectHandle trailer = doc->getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (info.isDictionary() || !create)
        return info.isDictionary() ? info : QPDFObjectHandle::newNull();
    // The trailer must refer to the information dictionary indirectly. An /Info that is not a
    // dictionary counts as absent and is replaced here.
    info = doc->makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
    return info;
}

std::vector<std::shared_ptr<QPDFFileSpecObjectHelper>> TLumQuickPDFPrivate::EmbeddedFiles()
{
    std::vector<std::shared_ptr<QPDFFileSpecObjectHelper>> files;
    QPDFEmbeddedFileDocumentHelper helper(*doc);
    // The map is sorted by key and a file's number is its position in it, worked out anew on each
    // call. A new key that sorts before existing ones would shift the numbers after it.
    for (auto &[key, file] : helper.getEmbeddedFiles())
        files.push_back(file);
    return files;
}

std::shared_ptr<QPDFFileSpecObjectHelper> TLumQuickPDFPrivate::EmbeddedFile(int number)
{
    const auto files = EmbeddedFiles();
    if (number < 1 || size_t(number) > files.size())
        return nullptr;
    return files[size_t(number - 1)];
}

// Builds the outline tree from the flat list in three passes: create the items, count what is
// visible, link the siblings. Each call builds a new tree and replaces /Outlines, so repeated
// saves do not add entries twice; with an empty list the document keeps the outlines it has.
void TLumQuickPDFPrivate::WriteOutlines()
{
    if (outlines.empty())
        return;
    const std::vector<QPDFObjectHandle> &pages = doc->getAllPages();
    const size_t count = outlines.size();
    // Index 0 is the root; outline n is index n.
    std::vector<QPDFObjectHandle> items(count + 1);
    std::vector<std::vector<size_t>> children(count + 1);
    items[0] = doc->makeIndirectObject(QPDFObjectHandle::newDictionary());
    items[0].replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    for (size_t n = 1; n <= count; ++n) {
        const TOutline &outline = outlines[n - 1];
        items[n] = doc->makeIndirectObject(QPDFObjectHandle::newDictionary());
        // A parent must have a smaller number than its child, as its item has to exist already
        // when the child refers to it.
        children[size_t(outline.parent)].push_back(n);
        items[n].replaceKey("/Title", QPDFObjectHandle::newUnicodeString(Utf8(outline.title)));
        items[n].replaceKey("/Parent", items[size_t(outline.parent)]);
        // A page dropped after the outline was made leaves an outline without destination.
        if (outline.page >= 1 && size_t(outline.page) <= pages.size()) {
            QPDFObjectHandle page = pages[size_t(outline.page - 1)];
            const QPDFObjectHandle::Rectangle box
                = QPDFPageObjectHelper(page).getMediaBox().getArrayAsRectangle();
            // PDF measures upwards from the bottom, so the distance from the top is subtracted
            // from the upper edge: 100 points down a page whose box ends at 842 gives 742. The
            // null leaves the viewer's zoom unchanged.
            items[n].replaceKey(
                "/Dest",
                QPDFObjectHandle::newArray(
                    {page, QPDFObjectHandle::newName("/XYZ"), QPDFObjectHandle::newInteger(0),
                     QPDFObjectHandle::newReal(box.ury - outline.top, 2), QPDFObjectHandle::newNull()}));
        }
    }
    // Outlines a viewer shows below `n` when it is open: the children and what open children show.
    std::vector<long long> shown(count + 1, 0);
    // Runs backwards so that children are counted before their parent. With 1 at the top and open,
    // 2 under 1 and closed, and 3 under 2, shown is 0 for 3, 1 for 2, 1 for 1 and 2 for the root.
    for (size_t n = count + 1; n-- > 0;) {
        for (size_t child : children[n])
            shown[n] += 1 + (outlines[child - 1].open ? shown[child] : 0);
    }
    for (size_t n = 0; n <= count; ++n) {
        const std::vector<size_t> &kids = children[n];
        if (kids.empty())
            continue;
        items[n].replaceKey("/First", items[kids.front()]);
        items[n].replaceKey("/Last", items[kids.back()]);
        // A negative /Count marks a closed outline, so in the example above outline 2 gets -1. The
        // root is tested first because it has no entry in `outlines`.
        const bool open = n == 0 || outlines[n - 1].open;
        items[n].replaceKey("/Count", QPDFObjectHandle::newInteger(open ? shown[n] : -shown[n]));
        for (size_t k = 0; k < kids.size(); ++k) {
            if (k > 0)
                items[kids[k]].replaceKey("/Prev", items[kids[k - 1]]);
            if (k + 1 < kids.size())
                items[kids[k]].replaceKey("/Next", items[kids[k + 1]]);
        }
    }
    if (children[0].empty())
        items[0].replaceKey("/Count", QPDFObjectHandle::newInteger(0));
    doc->getRoot().replaceKey("/Outlines", items[0]);
}

bool TLumQuickPDFPrivate::PrepareForPdfA()
{
    // A loaded encrypted document counts even when no new encryption was set, because qpdf's
    // writer keeps the encryption of its input by default.
    if (encryption || doc->isEncrypted() || !EmbeddedFiles().empty())
        return false;
    QPDFObjectHandle root = doc->getRoot();
    QPDFObjectHandle profile = doc->newStream(QColorSpace(QColorSpace::SRgb).iccProfile().toStdString());
    profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
    intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
    intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
    intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/Info", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/DestOutputProfile", profile);
    // Replaces the whole array, so saving again does not pile up intents.
    root.replaceKey("/OutputIntents", QPDFObjectHandle::newArray({intent}));
    // Built at save time from the current information entries, so later changes to them reach the
    // metadata with the next save.
    QPDFObjectHandle metadata = doc->newStream(PdfAMetadata(Info(false)).toStdString());
    metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", metadata);
    return true;
}

QByteArray TLumQuickPDFPrivate::WriteToMemory()
{
    // Must come first: the outlines look up their target pages in `doc`, where pages still in the
    // batch are missing.
    FlushPages();
    WriteOutlines();
    bool pdfA = false;
    if (pdfaMode) {
        pdfA = PrepareForPdfA();
        if (!pdfA)
            qWarning("PDF/A is not claimed: the document is encrypted or has embedded files");
    }
    // While pdfaClaimed is false both entries stay as they are, since no save of this document put
    // them there.
    if (!pdfA && pdfaClaimed) {
        // An earlier save claimed PDF/A; what was added since forbids it.
        doc->getRoot().removeKey("/OutputIntents");
        doc->getRoot().removeKey("/Metadata");
    }
    pdfaClaimed = pdfA;

    QPDFWriter writer(*doc);
    writer.setOutputMemory();
    // Only a lower bound: a loaded file with a higher version keeps it, and the AES levels raise
    // it themselves.
    writer.setMinimumPDFVersion("1.4");
    if (pdfA) {
        // PDF/A-1 is PDF 1.4: no object or cross-reference streams.
        writer.forcePDFVersion("1.4");
        writer.setObjectStreamMode(qpdf_o_disable);
    }
    if (encryption) {
        const int p = encryption->permissions;
        const TPDFEncryptionLevel level = encryption->level;
        const std::string user = OwnerOrUserPassword(encryption->userPassword, level);
        const std::string owner = OwnerOrUserPassword(encryption->ownerPassword, level);
        // pbPrint decides whether printing is allowed at all and pbPrintFull only its quality: 4
        // gives low, 4 + 2048 full, and 2048 alone none.
        const qpdf_r3_print_e print
            = !(p & pbPrint) ? qpdf_r3p_none : ((p & pbPrintFull) ? qpdf_r3p_full : qpdf_r3p_low);
        const bool access = p & pbCopyAccess, copy = p & pbCopy, assemble = p & pbAssemble,
                   notes = p & pbAddNotes, fill = p & pbFillFields, change = p & pbChange;
        switch (level) {
        case TPDFEncryptionLevel::pel40bit:
            writer.setR2EncryptionParametersInsecure(user.c_str(), owner.c_str(), p & pbPrint, change, copy,
                                                     notes);
            break;
        case TPDFEncryptionLevel::pel128bitRc4:
            writer.setR3EncryptionParametersInsecure(user.c_str(), owner.c_str(), access, copy, assemble,
                                                     notes, fill, change, print);
            break;
        case TPDFEncryptionLevel::pel128bitAes:
            // The last two arguments encrypt the metadata and select AES; with the final one false
            // this handler would use RC4.
            writer.setR4EncryptionParametersInsecure(user.c_str(), owner.c_str(), access, copy, assemble,
                                                     notes, fill, change, print, true, true);
            break;
        case TPDFEncryptionLevel::pel256bitAes:
            writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), access, copy, assemble, notes, fill,
                                             change, print, true);
            break;
        default:
            // Never let an unknown level write the document unprotected.
            throw std::invalid_argument("unknown encryption level");
        }
    }
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    // Copies the bytes, so the result does not depend on the writer's buffer.
    return QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

} // namespace Lum
