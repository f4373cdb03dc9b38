#pragma once
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <string>

namespace pevra {

/// The sign-in and update cards' words, and their actions that leave the app: the sign-in page
/// (web addresses only) and the Terminal fallbacks, which wait for their child on a worker.
class AgentCardsVM : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE QVariantMap signInWords(bool running, const QString& url, bool needsCode, const QString& error,
                                        const QString& code) const;
    /// `needsUpdate` is the conversation's value: a map with "have" and "need", or nothing.
    Q_INVOKABLE QVariantMap updateWords(const QVariant& needsUpdate, bool updating, const QString& updateError,
                                        const QString& model) const;
    Q_INVOKABLE bool openPage(const QString& url) const;
    Q_INVOKABLE void loginInTerminal();
    Q_INVOKABLE void updateInTerminal();

    /// A model id in words: the composer menu's naming unless a test puts another in.
    static std::function<std::string(const std::string&)>& pretty();
};

}  // namespace pevra
