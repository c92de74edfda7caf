#pragma once

// Real files as the tests make and read them.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// A path as the kernel takes it.
inline QByteArray Encoded(const QString& path) {
    return QFile::encodeName(path);
}

// Creates the file if it is not there, and writes text over its start. The path is bytes, as
// the kernel takes it: any name a test makes, valid UTF-8 or not.
inline void Touch(const QByteArray& path, const char* text = "") {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData() << ": " << std::strerror(errno);
    const ssize_t size = ssize_t(std::strlen(text));
    EXPECT_EQ(::write(fd, text, size_t(size)), size) << path.constData();
    ::close(fd);
}
inline void Touch(const std::string& path, const char* text = "") {
    Touch(QByteArray::fromStdString(path), text);
}

// The whole file; "<missing>" where it cannot be read, which no file of a test holds.
inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The file made or emptied, then holding bytes.
inline void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}
