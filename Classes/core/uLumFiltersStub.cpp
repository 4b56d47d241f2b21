// Temporary: the constructors and declarations of the filter settings, only so that the settings
// classes link until the filters unit lands. Delete when uLumFilters.cpp is merged.

#include "uLumFilters.h"

using namespace Qt::StringLiterals;

namespace Lum {

// The starting values come from the member initializers in the class, so a new range filter is
// off, with Start 1 and Range 1. TLumFilterResumeOptions declares no constructor and needs no line
// here.
TLumFilterMailOptions::TLumFilterMailOptions() = default;
TLumFilterRangeOptions::TLumFilterRangeOptions() = default;
TLumFilterSampling::TLumFilterSampling() = default;
TLumFilterOptions::TLumFilterOptions() = default;

void TLumFilterMailOptions::DefineProperties(TLumPropertyList &props)
{
    props.DateTime(u"DateAfter"_s, DateAfter);
    props.DateTime(u"DateBefore"_s, DateBefore);
    props.String(u"From"_s, From);
    props.Boolean(u"NotReadFlag"_s, NotReadFlag);
    props.Boolean(u"ReceivedAfter"_s, ReceivedAfter);
    props.Boolean(u"ReceivedBefore"_s, ReceivedBefore);
    props.Enum(u"SentAge"_s, SentAge);
    props.String(u"Subject"_s, Subject);
    props.String(u"Tos"_s, Tos);
    props.Boolean(u"Enabled"_s, Enabled);
    props.String(u"GmailSearch"_s, GmailSearch);
    props.Boolean(u"UseGmailSyntax"_s, UseGmailSyntax);
}

void TLumFilterRangeOptions::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"CountFromEnd"_s, CountFromEnd);
    props.Boolean(u"Enabled"_s, Enabled);
    props.Integer(u"Start"_s, Start);
    props.Integer(u"Range"_s, Range);
}

void TLumFilterResumeOptions::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"Enabled"_s, Enabled);
    props.Integer(u"Start"_s, Start);
}

// m_sample has no entry: the size to draw is a property, the positions once drawn are not.
void TLumFilterSampling::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"Enabled"_s, Enabled);
    props.Integer(u"SampleSize"_s, SampleSize);
}

// Each group goes in as an object under a name of its own, which keeps equal names apart: all four
// have an Enabled, and both Range and Resume have a Start. AlreadyFiltered has no entry.
void TLumFilterOptions::DefineProperties(TLumPropertyList &props)
{
    props.Object(u"Mail"_s, Mail);
    props.Object(u"Range"_s, Range);
    props.Object(u"Resume"_s, Resume);
    props.Object(u"Sampling"_s, Sampling);
}

} // namespace Lum
