#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// The skin engine: five built-in skins, selected by name and switched on and off while the
// program runs. Every skin is the one style-sheet template with its own palette filled into
// the template's colour slots; the sheet is the application's, so it skins every window.
//
// The application's sheet is only replaced when it changes: restyling every widget is the
// dearest thing a skin switch does. Call loadStoredSkin() or applyStoredSkin() before the
// first window is built, so that the options' start-up calls find the stored skin already
// chosen and the sheet is set once.
class SkinManager : public QObject {
    Q_OBJECT
public:
    // Starts with the skin that applyStoredSkin() put in force, or, if it never ran, with
    // skinning on and "Office2007 Blue (internal)". Creating a manager changes no style sheet.
    explicit SkinManager(QObject* parent = nullptr);

    // The built-in skins by the names they are selected by, and, in the same order, the
    // captions the options' skin list shows and stores.
    static QStringList internalSkinNames();
    static QStringList skinCaptions();
    // The built-in name for a caption of the skin list; empty for any other text.
    static QString internalNameForCaption(const QString& caption);

    // The complete style sheet of a built-in skin; empty for any other name.
    static QString styleSheet(const QString& internalName);
    // Whether the skin is dark and wants light pictures on its controls (its palette's
    // arrow tone is "light"); false for an unknown name.
    static bool isDark(const QString& internalName);
    // Fills the template's @slot names from a palette; slots the palette lacks stay as
    // they are, so a missing colour is easy to find.
    static QString fillTemplate(const QString& templateText,
                                const QHash<QString, QString>& palette);
    // A palette in its text form: "slot: value" lines; blank lines and lines starting with
    // "//" are comments.
    static QHash<QString, QString> parsePalette(const QString& text);

    // Reads "Skin" and "SkinName" from the settings store as the state that managers
    // created afterwards start in; a name that is none of the skin list's captions gives
    // the unskinned look. Sets no style sheet: the first manager call that applies the
    // skin sets it, once.
    static void loadStoredSkin();
    // The same, and puts that skin's sheet in force at once, so that windows built after
    // it are styled as they are built and never restyled.
    static void applyStoredSkin();

    bool isActive() const { return active_; }
    void setActive(bool active);
    // Empty while the skin list names no built-in skin.
    QString skinName() const { return skinName_; }
    // Switches to a built-in skin; other names are ignored, so that a name being typed
    // changes nothing until it is complete.
    void setSkinName(const QString& name);
    // Sets both at once; a name that is no built-in skin shows the program unskinned, as
    // if skinning were off, until a built-in skin is chosen.
    void setSkin(bool active, const QString& name);
    // Whether a skin's style sheet is in force: on, and a built-in skin chosen.
    bool isSkinned() const { return active_ && !skinName_.isEmpty(); }

private:
    void apply();

    bool active_ = true;
    QString skinName_;
};
