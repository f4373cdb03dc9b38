/*
 * Describes the phone column's types to Qt's build-time QML type registration through empty
 * carrier structs, so the types themselves need no QML macros. Each struct points at one pevra
 * type with QML_FOREIGN and gives the name QML uses for it. The names match those
 * PhoneTypes::install() registers at run time, so a rename has to be made in both places.
 */
#pragma once
#include "simscreen/phone/AuditList.h"
#include "simscreen/phone/ConsoleModel.h"
#include "simscreen/phone/DeviceListModel.h"
#include "simscreen/phone/DeviceMenuModel.h"
#include "simscreen/phone/DeviceMenuRows.h"
#include "simscreen/phone/PhoneCardModel.h"
#include "simscreen/phone/PhoneColumnModel.h"
#include "simscreen/phone/PhoneLinks.h"
#include "simscreen/phone/PreviewsFilterModel.h"
#include "simscreen/phone/SimulatorBarModel.h"

#include <QObject>
#include <QtQml/qqml.h>

// The phone column's view-model types as its views name them in QML.
struct PhoneColumnModelForeign {
    // Q_GADGET gives moc a meta-object to attach the QML entries to without making the struct a
    // QObject.
    Q_GADGET
    QML_FOREIGN(pevra::PhoneColumnModel)
    QML_NAMED_ELEMENT(PhoneColumnModel)
};

struct PhoneCardModelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::PhoneCardModel)
    QML_NAMED_ELEMENT(PhoneCardModel)
};

struct SimulatorBarModelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::SimulatorBarModel)
    QML_NAMED_ELEMENT(SimulatorBarModel)
};

struct DeviceMenuModelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::DeviceMenuModel)
    QML_NAMED_ELEMENT(DeviceMenuModel)
};

struct DeviceMenuRowsForeign {
    Q_GADGET
    QML_FOREIGN(pevra::DeviceMenuRows)
    QML_NAMED_ELEMENT(DeviceMenuRows)
};

struct DeviceListModelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::DeviceListModel)
    QML_NAMED_ELEMENT(DeviceListModel)
};

struct ConsoleModelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::ConsoleModel)
    QML_NAMED_ELEMENT(ConsoleModel)
};

struct PreviewsFilterModelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::PreviewsFilterModel)
    QML_NAMED_ELEMENT(PreviewsFilterModel)
};

struct AuditPillModelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::AuditPillModel)
    QML_NAMED_ELEMENT(AuditPillModel)
};

// One per engine, made on first use.
struct PhoneLinksForeign {
    // QML_SINGLETON matches the singleton registration in install(); without it this entry would
    // describe PhoneLinks as a type that views create themselves.
    Q_GADGET
    QML_FOREIGN(pevra::PhoneLinks)
    QML_NAMED_ELEMENT(PhoneLinks)
    QML_SINGLETON
};
