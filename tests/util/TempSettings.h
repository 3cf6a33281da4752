/*
 * Points the settings folder at a new temporary directory for each test and clears it afterwards;
 * put and take write and read raw bytes of a file there, Config.ini by default.
 */
#pragma once
#include "util/THelperSystem.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A fresh settings folder per test, with helpers to put and take raw bytes.
class TempSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fDir.isValid());
        THelperSystem::setSettingsDir(fDir.path());
    }
    void TearDown() override { THelperSystem::setSettingsDir(QString()); }

    QString path(const QString& name = QStringLiteral("Config.ini")) const { return fDir.filePath(name); }

    void put(const QByteArray& bytes, const QString& name = QStringLiteral("Config.ini")) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QByteArray take(const QString& name = QStringLiteral("Config.ini")) const {
        QFile f(path(name));
        // A missing or unreadable file reads as an empty array, the same as an empty file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir fDir;
};
