// The web bridge: a WebSocket server on the loopback interface through which
// the bank's web pages use the key (serial number, certificate texts, user PIN)
// by way of the SKF library. It runs inside the key manager on its GUI thread
// and knows no window.
//
// One state record serves every connection: what one page's command leaves
// (library, device list, handles, certificate texts) is what the next command
// of any page finds. Messages are handled one at a time under m_mutex.
#pragma once

#include "maker/SKFApi.h"

#include <QAbstractSocket>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <ctime>
#include <memory>

class QWebSocket;
class QWebSocketServer;
class QWebSocketCorsAuthenticator;
class QTcpServer;
class HandshakeWatch;
class QTimer;
struct _common_cert_info;
namespace WebBridgeProtocol
{
class Request;
}

class ZVWebSocketServer : public QObject
{
    Q_OBJECT
public:
    // Listens on the loopback interface at port, or at the first of the four
    // ports above it that can be bound.
    explicit ZVWebSocketServer(quint16 port, QObject* parent = nullptr);
    ~ZVWebSocketServer() override;

    // The whole handling of one message without the socket: the reply text
    // (empty when no command matches). processMessage sends it to the sender;
    // the fuzz target and the benchmarks call it directly.
    QString handleMessage(const QString& message, QWebSocket* sender);

    // Sizes of the name lists, with one more byte that always stays zero so
    // that a list the library does not end cannot be read past.
    static constexpr unsigned kNameListSize = 1024;
    static constexpr unsigned kCertBufferSize = 4096;
    static constexpr unsigned kPinSize = 16;
    // The largest message and frame a connection may send. No request of the
    // protocol needs more than a few hundred bytes; without a bound Qt takes
    // messages of up to 2 GiB, all held in memory while the GUI thread
    // converts them. A larger one closes its connection ("message too big").
    static constexpr quint64 kMaxMessageSize = 64 * 1024;
    // Descriptors left for everything else the process opens (log lines,
    // the SKF library and the key it talks to, configuration files, the
    // desktop's connections): with fewer free, no connection is accepted.
    static constexpr int kSpareDescriptors = 32;

    // Closes what a command opened (application first), where set.
    static void closeHandles(HAPPLICATION application, DEVHANDLE device);

public slots:
    void onNewConnection();
    void processMessage(QString message);
    void socketDisconnected();

private slots:
    void checkOrigin(QWebSocketCorsAuthenticator* authenticator);

private:
    // Accepting stops while the process is short of descriptors and starts
    // again when a connection has closed, or once a second when there are
    // enough again.
    void onTcpConnection();
    void onAcceptError(QAbstractSocket::SocketError error);
    void pauseAccepting();
    void connectionGone();
    void retryAccepting();
    void resumeAccepting();

    // SKF library binding and key opening.
    bool loadSKFLib(const char* path);
    void unloadSKFLib();
    bool enumDev(unsigned char* nameList, ULONG* size);
    bool openApplication(const char* deviceName, unsigned char* containerList,
                         ULONG* containerListSize, HAPPLICATION* phApplication,
                         DEVHANDLE* phDevice);
    QString checkToken();
    void closeHeldHandles();

    // Commands.
    QString initialize(WebBridgeProtocol::Request& request);
    QString finalize(QWebSocket* sender);
    QString getSN();
    QString verifyPIN(HAPPLICATION hApplication, const QByteArray& pin);
    QString changePIN(HAPPLICATION hApplication, const QByteArray& oldPin,
                      const QByteArray& newPin);
    QString getCntlVersion();

    // Certificate lookup for web pages.
    QString findCertificate();
    bool exportCertificate(HAPPLICATION hApplication, const char* containerName, bool signFlag);

    // Rewrites the three certificate texts; false (texts kept) when the
    // certificate does not parse.
    bool decodeCertificate(_common_cert_info* certInfo);

public:
    void decodeCertificateDetail(_common_cert_info* certInfo);
    static void removeChar(char* text, char c);

private:
    QWebSocketServer* m_pServer = nullptr;
    // Accepts the connections that m_pServer upgrades.
    QTcpServer* m_pTcpServer = nullptr;
    // Connections from their accept until their upgrade; goes before the
    // sockets do.
    std::unique_ptr<HandshakeWatch> m_pHandshakes;
    int m_tcpPendingRoom = 0;
    QTimer* m_pAcceptRetry = nullptr;
    bool m_bAcceptPaused = false;
    // Said once until a connection is accepted with descriptors to spare.
    bool m_bAcceptPauseLogged = false;
    QList<QWebSocket*> m_clients;
    QMutex m_mutex;
    void* m_hSkfLib = nullptr;
    char m_szDevList[kNameListSize + 1];
    HAPPLICATION m_hApplication = nullptr;
    DEVHANDLE m_hDevice = nullptr;
    quint32 m_dwDevCount = 0;
    bool m_bOneDevice = false;
    QString m_strCertDN;
    QString m_strCertDate;
    QString m_strCertSN;
    // From a loadSKFLib that bound all 49 names until the next that did not,
    // or Finalize.
    bool m_bSkfUsable = false;
};

struct mbedtls_x509_crt;
struct mbedtls_x509_time;
// The validity start or end of a parsed certificate broken down as the web
// bridge shows dates (UTC+8, full year, month 1-12); all zero for null. The
// certificate viewer's conversions, offered beside the bridge's decoder.
struct tm getNotBeforTimeNew(const mbedtls_x509_crt* cert);
struct tm getNotAfterTimeNew(const mbedtls_x509_crt* cert);
struct tm ASN1_UTCTIME_get_tm_New(const mbedtls_x509_time* time);
