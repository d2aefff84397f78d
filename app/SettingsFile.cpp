#include "app/SettingsFile.h"

#include "app/SettingsGuard.h"

#include <fcntl.h>
#include <unistd.h>

namespace sonabrix
{
    namespace
    {
        // The names JUCE's PropertiesFile gives its elements and attributes.
        constexpr const char* fileTag = "PROPERTIES";
        constexpr const char* valueTag = "VALUE";
        constexpr const char* nameAttribute = "name";
        constexpr const char* valueAttribute = "val";

        /** A rename is kept on the disk once the folder that holds it is. */
        void syncFolder (const juce::File& folder)
        {
            const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

            if (fd < 0)
                return;

            ::fsync (fd);
            ::close (fd);
        }
    }

    SettingsFile::SettingsFile (const juce::File& fileToUse)
        : file (fileToUse)
    {
        if (! file.exists())
            return;

        const auto document = readSettingsDocument (file);

        if (document == nullptr)
        {
            unreadable = true;
            return;
        }

        // As PropertiesFile reads its XML: a value is its element's first child written
        // out on one line, or else its "val" attribute.
        for (auto* element : document->getChildWithTagNameIterator (valueTag))
        {
            const auto name = element->getStringAttribute (nameAttribute);

            if (name.isEmpty())
                continue;

            auto* child = element->getFirstChildElement();
            getAllProperties().set (name, child != nullptr
                                              ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                              : element->getStringAttribute (valueAttribute));
        }
    }

    bool SettingsFile::hasUnsavedChanges() const
    {
        const juce::ScopedLock sl (getLock());
        return unsaved;
    }

    void SettingsFile::propertyChanged()
    {
        unsaved = true;
    }

    juce::Result SettingsFile::save()
    {
        const juce::ScopedLock sl (getLock());

        if (unreadable)
            return juce::Result::fail ("the file there could not be read and is kept as it was");

        // The same document as PropertiesFile writes.
        juce::XmlElement document (fileTag);
        const auto& values = getAllProperties();

        for (int i = 0; i < values.size(); ++i)
        {
            auto* element = document.createNewChildElement (valueTag);
            element->setAttribute (nameAttribute, values.getAllKeys()[i]);

            if (auto xml = settingsValueAsXml (values.getAllValues()[i]))
                element->addChildElement (xml.release());
            else
                element->setAttribute (valueAttribute, values.getAllValues()[i]);
        }

        const auto folder = file.getParentDirectory();

        if (! folder.isDirectory() && ! folder.createDirectory())
            return juce::Result::fail ("its folder " + folder.getFullPathName() + " cannot be made");

        const juce::TemporaryFile temporary (file);
        juce::int64 length = 0;

        {
            juce::FileOutputStream out (temporary.getFile());

            if (! out.openedOk())
                return juce::Result::fail (out.getStatus().getErrorMessage());

            document.writeTo (out, {});
            length = out.getPosition();
            out.flush(); // also on the disk (fsync)

            if (out.getStatus().failed())
                return juce::Result::fail (out.getStatus().getErrorMessage());
        }

        if (temporary.getFile().getSize() != length)
            return juce::Result::fail ("the file came out short; is the disk full?");

        if (! temporary.overwriteTargetFileWithTemporary())
            return juce::Result::fail ("the new file could not take the old one's place");

        syncFolder (folder);
        unsaved = false;
        return juce::Result::ok();
    }

    //==============================================================================
    SettingsSaver::SettingsSaver (SettingsFile& settingsToKeep, std::function<void()> captureState,
                                  std::function<void (const juce::String&)> tellFailure, int intervalMilliseconds)
        : settings (settingsToKeep), capture (std::move (captureState)), onFailure (std::move (tellFailure))
    {
        startTimer (intervalMilliseconds);
    }

    SettingsSaver::~SettingsSaver()
    {
        stopTimer();
    }

    bool SettingsSaver::saveChanges()
    {
        if (capture != nullptr)
            capture();

        if (! settings.hasUnsavedChanges())
            return true;

        // After a failure, nothing is tried again until something changes.
        if (failing && settings.getAllProperties() == valuesThatFailed)
            return false;

        const auto result = settings.save();

        if (result.wasOk())
        {
            failing = false;
            valuesThatFailed.clear();
            return true;
        }

        valuesThatFailed = settings.getAllProperties();

        if (! failing)
        {
            failing = true;

            if (onFailure != nullptr)
                onFailure (result.getErrorMessage());
        }

        return false;
    }
}
