// Feeds arbitrary bytes to the property-stream reader: every input must end in a value or an
// EReadError, never a crash, a hang or a huge allocation.

#include "uLumPersistent.h"
#include "uLumTypes.h"

#include <cstddef>
#include <cstdint>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

class TFuzzSub : public TLumPersistent
{
public:
    int Inner = 0;
    QStringList Extra;
    // Sub registers its own properties here, and TFuzzSample nests it through Object, so the input
    // can drive a persistent object inside another one.
    void DefineProperties(TLumPropertyList &p) override
    {
        p.Integer(u"Inner"_s, Inner);
        // Extra is written only when it holds something. The reader fills a local list first, so a
        // ReadStrings that throws halfway leaves Extra as it was.
        p.Defined(
            u"Extra"_s, [this] { return !Extra.isEmpty(); }, [this](TLumWriter &w) { WriteStrings(w, Extra); },
            [this](TLumReader &r) {
                QStringList read;
                ReadStrings(r, read);
                Extra = read;
            });
    }
};

class TFuzzSample : public TLumPersistent
{
public:
    int Small = 0;
    qint64 Huge = 0;
    bool Flag = false;
    TSaveStatus Status = TSaveStatus::ssOther;
    TLumSet<TSourceTargetItem> Kinds;
    QString Short, Long, Utf;
    double Ratio = 0, When = 0;
    QStringList Lines;
    TFuzzSub Sub;

    void DefineProperties(TLumPropertyList &p) override
    {
        p.Integer(u"Small"_s, Small);
        p.Int64(u"Huge"_s, Huge);
        p.Boolean(u"Flag"_s, Flag);
        p.Enum(u"Status"_s, Status);
        p.Set(u"Kinds"_s, Kinds);
        p.String(u"Short"_s, Short);
        p.String(u"Long"_s, Long);
        p.String(u"Utf"_s, Utf);
        p.Float(u"Ratio"_s, Ratio);
        p.DateTime(u"When"_s, When);
        p.Strings(u"Lines"_s, Lines);
        p.Object(u"Sub"_s, Sub);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // EReadError is the one failure accepted for damaged bytes. Any other exception escapes the
    // function and counts as a finding, also when writing back the sample throws it.
    try {
        TFuzzSample s;
        TLumReader r(bytes);
        ReadPersistent(r, s);
        // What was read must write again without trouble.
        (void)PersistentToBytes(s);
    } catch (const EReadError &) {
    }
    // A second reader starts again at the first byte, whatever the typed pass made of the input.
    // It knows no property names and steps over bare values. SkipValue has to move forward or
    // throw, or this loop would not end.
    try {
        TLumReader r(bytes);
        while (!r.AtEnd())
            r.SkipValue();
    } catch (const EReadError &) {
    }
    return 0;
}
