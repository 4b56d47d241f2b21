#pragma once

// The suite's folder layout. Every routine returns a full path ending in "/" and, except
// GetSettingsFolder, creates the folder with its missing parents first. A folder that cannot be
// created is not reported here: the caller meets the failure when it uses the path.

#include "uLumEnum.h"

#include <QString>

namespace Lum {

LUM_ENUM(TApplicationFolderType, aftRoot, aftSources, aftTargets, aftDocking)

// Where the place of the persistent data folder is kept (current user's registry).
inline constexpr char16_t kPersistentDataKey[] = u"Software\\Sadrin\\Lumora Desktop\\Common";
inline constexpr char16_t kPersistentDataValue[] = u"PersistentDataFolder";

// The user's settings folder; not created.
QString GetSettingsFolder();
// Shared by all programs of the suite.
QString GetCommonSettingsFolder();
// The message index database.
QString GetLocalEmailCacheFolder();
// A program's own folder (its settings file) or one of its "Sources", "Targets", "Docking" folders.
QString GetApplicationFolder(const QString &AppName, TApplicationFolderType FolderType);
// Processed-message logs.
QString GetSourceLogsFolder();
// Run reports.
QString GetExtractLogsFolder();
QString GetTargetsFolder();
QString GetExtractJobThumbnailsFolder();
QString GetChromeCacheFolder();

// The persistent data folder as configured in the registry. When the configured folder does not
// exist (or none is configured), the documents default replaces it and is written back.
QString GetPersistentCacheFolder();
// These read the registry on every call, through GetPersistentCacheFolder.
QString GetLocalStorageFolder();
QString GetImagesCacheFolder();
QString GetLocalFoldersDBFolder();

// The suite's work folder, inside the user's private temporary folder and itself private (0700).
// Raises EFileError when the private base cannot be made safe.
QString GetTempFolder();

} // namespace Lum
