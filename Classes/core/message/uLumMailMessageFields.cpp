// Remote images and inline images of the HTML body, the word list, the visible viewer and the
// text value of every message field.

#include "uLumMailMessage.h"

#include "uLumBounceCheck.h"
#include "uLumHtmlViewer.h"
#include "uLumImagesCache.h"
#include "uLumImagesDownloader.h"
#include "uLumParser.h"
#include "uLumSubsDates.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsText.h"

#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QThreadPool>

#include <vector>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Downloads of one message at a time at most; enough to overlap slow servers.
constexpr int kMaxDownloadThreads = 8;

// CR LF goes between lines only, so the last line gets none: "a" and "b" give "a\r\nb", and an
// empty list gives an empty string.
QString JoinLines(const QStringList &lines)
{
    return lines.join(u"\r\n"_s);
}

} // namespace

// Sorts the picture links of the HTML body into those an attachment serves and those left in
// ImageLinks, which DoDownloadImages later fetches. Attachments that a link refers to become
// inline images on the way.
void TLumMailMessage::ParseImageLinks()
{
    ExtractImageLinks(HtmlPart, ImageLinks);
    // Every attachment needs its id before the matching below. One without an id takes its file
    // name, so a link such as "cid:logo.png" finds the attachment "logo.png".
    for (int i = 0; i < Attachments.Count(); ++i) {
        TLumAttachment &a = Attachments.Attachments(i);
        if (a.ContentID().isEmpty())
            a.SetContentID(a.FileName);
    }
    for (int i = 0; i < Attachments.Count(); ++i) {
        TLumAttachment &a = Attachments.Attachments(i);
        const QString &cid = a.ContentID();
        // An empty id or name is found in every link: it must not make every link an inline image.
        for (qsizetype j = ImageLinks.size() - 1; j >= 0; --j) {
            const QString &link = ImageLinks[j];
            const bool holdsId = !cid.isEmpty() && link.contains(cid);
            // The id may stand anywhere in the link, but a file name must equal the whole link.
            // With id "ab1" and name "logo.png", the link "logo.png" makes the attachment inline
            // yet stays in ImageLinks, as only an id match removes it.
            if (holdsId || (!a.FileName.isEmpty() && link == a.FileName))
                a.AttachmentType = TAttachmentType::atInlineImage;
            if (holdsId)
                ImageLinks.removeAt(j);
        }
    }
}

// Rebuilds Words from one body and six header texts. The HTML is read only when there is no text
// part, so a message with both does not count its body twice.
void TLumMailMessage::ParseWords()
{
    // The body and the header texts are read where they are, as the lines of one list.
    QString htmlText;
    // These are views, not copies: TextPart, htmlText and the headers array must stay alive and
    // unchanged until WordsParser returns. That is why htmlText is declared outside the branch
    // that fills it.
    std::vector<QStringView> texts;
    if (!TextPart.isEmpty()) {
        // The 6 is the number of header texts appended below, so that insert does not reallocate.
        texts.reserve(std::size_t(TextPart.size()) + 6);
        texts.assign(TextPart.cbegin(), TextPart.cend());
    } else if (!HtmlPart.isEmpty()) {
        htmlText = HtmlExtractText(JoinLines(HtmlPart));
        texts.push_back(htmlText);
    }
    const QString headers[] = {Headers.Subject,
                               Headers.From.EmailAddress(),
                               Headers.ToList.EmailAddressComma(),
                               Headers.CCList.EmailAddressComma(),
                               Headers.ReplyTo.EmailAddress(),
                               Headers.Organization};
    texts.insert(texts.end(), std::cbegin(headers), std::cend(headers));
    Words.clear();
    WordsParser(texts, Words);
}

// Blocks the calling thread until both passes are over. Pictures for the viewer are only queued to
// its thread, so they appear once that thread runs its event loop.
void TLumMailMessage::DoDownloadImages()
{
    PendingDownloads = 0;
    TLumHtmlDocument *screen = Viewer->HtmlViewer();
    // The second pass is a retry: links the first one brought into the cache or the temporary
    // folder are skipped, and only those still missing start again.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::unique_ptr<TImageDownloader>> started;
        QThreadPool pool;
        // With 20 links to fetch, 8 run at once and 12 wait in the pool's queue.
        pool.setMaxThreadCount(kMaxDownloadThreads);
        for (const QString &link : std::as_const(ImageLinks)) {
            QString cached;
            if (ImagesCache->GetFilenameFromUrl(link, cached))
                continue;
            const QString local = ExtractFilenameFromUrl(link);
            if (!local.isEmpty() && QFileInfo(TempFolder + local).isFile())
                continue;
            auto downloader = std::make_unique<TImageDownloader>();
            downloader->Url = link;
            downloader->ImagesCache = ImagesCache.get();
            downloader->Firewall.Assign(Firewall);
            downloader->Proxy.Assign(Proxy);
            if (screen) {
                downloader->InsertInHtmlViewer = RefreshDownloadedImagesInViewer;
                // Runs on the download's thread: the picture goes to the window's thread.
                downloader->Viewer = [doc = QPointer<TLumHtmlDocument>(screen)](const QString &url,
                                                                                const QByteArray &image) {
                    if (!doc)
                        return;
                    QMetaObject::invokeMethod(doc.data(), [doc, url, image] {
                        // Checked again because the document may have been destroyed while the
                        // call waited in the queue.
                        if (!doc)
                            return;
                        doc->addResource(QTextDocument::ImageResource, QUrl(url), QImage::fromData(image));
                        // Adding a resource does not lay the text out again; marking the whole
                        // document dirty does, so the picture gets its real size.
                        doc->markContentsDirty(0, doc->characterCount());
                    }, Qt::QueuedConnection);
                };
            }
            ++PendingDownloads;
            // The task holds a plain pointer. The object stays owned by started, whose growth
            // moves only the owning pointers, and started outlives the pool's tasks.
            TImageDownloader *d = downloader.get();
            started.push_back(std::move(downloader));
            pool.start([d] {
                // Nothing may escape a pool thread.
                try {
                    // An exception leaves no trace here; the link simply stays missing and is
                    // tried again in the next pass.
                    d->Execute();
                } catch (...) {
                }
            });
        }
        // The counter is lowered only after this wait, on the calling thread, so the workers never
        // touch it.
        pool.waitForDone();
        for (const auto &d : started)
            ImagesDownloaderFinish(d.get());
    }
}

void TLumMailMessage::ImagesDownloaderFinish(TImageDownloader *)
{
    if (PendingDownloads > 0)
        --PendingDownloads;
}

bool TLumMailMessage::GetImageFilenameFromURL(const QString &url, QString &fileName)
{
    return ImagesCache->GetFilenameFromUrl(url, fileName);
}

// Returns false without preparing anything when no viewer is set. Otherwise the inline images are
// saved and handed over before the content loads, since the viewer may ask for them while loading.
bool TLumMailMessage::LoadContentInHtmlViewer(bool showHeaders, TContentType contentType)
{
    if (!Viewer->HtmlViewer())
        return false;
    // The type produced can differ from the one asked for, so the viewer is given the returned
    // one.
    const TContentType produced = PrepareOutputContent(contentType, showHeaders, false, false, false);
    Attachments.SaveInlineImages(TempFolder);
    // The viewer serves inline images from memory, by content id and by name.
    Viewer->SetInlineParts(Attachments.InlineImagesByName());
    return Viewer->LoadContentExternalViewer(OutputLines, produced);
}

void TLumMailMessage::SetHTMLViewer(TLumHtmlDocument *viewer)
{
    Viewer->SetHtmlViewer(viewer);
}

void TLumMailMessage::SetRefreshDownloadedImagesInViewer(bool value)
{
    // Kept here as well as in Viewer, because DoDownloadImages copies this value into each
    // downloader it starts.
    RefreshDownloadedImagesInViewer = value;
    Viewer->SetRefreshDownloadedImagesInViewer(value);
}

// Values come from the model as it stands; nothing is parsed or loaded here. Dates are in local
// time, and an unset date gives an empty string rather than a zero date.
QString TLumMailMessage::ColumnFieldToDataString(TColumnField field) const
{
    using F = TColumnField;
    const TLumHeaders &h = Headers;
    switch (field) {
    case F::cfSubmitDate:
        return h.SubmitDate.IsSet() ? DateTimeToStr(h.SubmitDate.LocalDate()) : QString();
    case F::cfDeliveryDate:
        return h.DeliveryDate.IsSet() ? DateTimeToStr(h.DeliveryDate.LocalDate()) : QString();
    case F::cfFromName:
        return h.From.Name();
    case F::cfFromAddress:
        return h.From.Address();
    case F::cfToList:
        return h.ToList.Text();
    case F::cfToComma:
        return h.ToList.EmailAddressComma();
    case F::cfCCList:
        return h.CCList.Text();
    case F::cfCcComma:
        return h.CCList.EmailAddressComma();
    case F::cfSubject:
        return h.Subject;
    case F::cfHeaders:
        return JoinLines(h.Lines);
    case F::cfTextPart:
        return JoinLines(TextPart);
    case F::cfHtmlPart:
        return JoinLines(HtmlPart);
    case F::cfMessageId:
        return h.MessageID;
    case F::cfAttachCount:
        return QString::number(Attachments.Count());
    case F::cfAttachList:
        return Attachments.Text();
    case F::cfAttachComma:
        return Attachments.FileNamesDotComma();
    case F::cfPriority:
        // A yes/no value for high priority: every other priority gives "False".
        return h.Priority == TMessagePriority::mpriHigh ? u"True"_s : u"False"_s;
    case F::cfXMailer:
        return h.XMailer;
    case F::cfOrganization:
        return h.Organization;
    case F::cfReturnPath:
        return h.ReturnPath.EmailAddress();
    case F::cfEnvelopeTo:
        return h.EnvelopeTo.EmailAddress();
    case F::cfReplyTo:
        return h.ReplyTo.EmailAddress();
    case F::cfFilename:
        return SourceFilename;
    case F::cfFolderName:
        return FolderName;
    case F::cfLabels:
        return Labels;
    case F::cfFromIP:
        return h.FromIP;
    case F::cfBounceType:
        switch (BounceCheck->BounceType) {
        case TBounceType::btHardBounce:
            return u"HardBounce"_s;
        case TBounceType::btSoftBounce:
            return u"SoftBounce"_s;
        default:
            return QString();
        }
    case F::cfBounceDescription:
        return BounceCheck->Description;
    case F::cfBounceRecipient:
        return BounceCheck->Recipient;
    case F::cfLastSavedFilename:
        return LastSavedFilename;
    case F::cfNone:
        return QString();
    }
    // Reached only by a value that no case names; without a default label, the compiler can warn
    // when a new field is left out.
    return QString();
}

} // namespace Lum
