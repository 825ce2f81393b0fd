/*
 * Exercises the object base classes, the interface helpers, the value boxes and the named
 * attributes that hang on a QObject. The probes set a caller's flag in their destructor, which
 * lets the tests tell a dropped reference from a freed object. One probe kind counts references
 * without freeing itself, another is owned by shared_ptr, and a third is a QObject that merely
 * implements the interface. The interface helpers are run against each kind, since ownership
 * decides what they return or free. Attributes are fetched by name from an owner, which creates
 * them when absent and destroys them with itself.
 */
#include "foundation/core/ClassesHooks.h"
#include "foundation/core/ComTools.h"
#include "foundation/core/SimpleClasses.h"

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Virtual inheritance lets a class that combines several such interfaces hold one shared
// IInterface subobject.
class IProbe : public virtual IInterface {
 public:
  virtual int Probe() = 0;
};

// No probe implements this, so a query for it has to come back null.
class ISomethingElse : public virtual IInterface {};

// Reports its own destruction.
class TSkipProbe : public TSkipRefObject, public IProbe {
 public:
  explicit TSkipProbe(bool* freed) : FFreed(freed) {}
  // Writes through the caller's pointer, so the flag must outlive the probe.
  ~TSkipProbe() override { *FFreed = true; }
  int Probe() override { return 42; }

 private:
  bool* FFreed;
};

class TCountedProbe : public TCountedInterfacedObject, public IProbe {
 public:
  explicit TCountedProbe(bool* freed) : FFreed(freed) {}
  ~TCountedProbe() override { *FFreed = true; }
  int Probe() override { return 7; }

 private:
  bool* FFreed;
};

class TComponentProbe : public QObject, public IProbe {
 public:
  int Probe() override { return 1; }
};

}  // namespace

TEST(SkipRefObject, ReferencesCountButNeverFree) {
  bool freed = false;
  auto* object = new TSkipProbe(&freed);
  EXPECT_EQ(object->RefCount(), 0);  // nothing held once constructed
  EXPECT_EQ(object->_AddRef(), 1);
  EXPECT_EQ(object->_Release(), 0);
  {
    std::shared_ptr<IProbe> probe = object->GetInterface<IProbe>();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->Probe(), 42);
    auto copy = probe;
    // Both shared_ptr copies share one control block, so the object counts one reference, not two;
    // it drops again when the last copy goes.
    EXPECT_EQ(object->RefCount(), 1);
  }
  EXPECT_EQ(object->RefCount(), 0);
  EXPECT_FALSE(freed);
  EXPECT_EQ(object->GetInterface<ISomethingElse>(), nullptr);  // not implemented
  // A count of zero frees nothing, so the test must delete the object itself.
  delete object;
  EXPECT_TRUE(freed);
}

TEST(SkipRefObject, HandleDroppedAfterOwnerFreedItIsHarmless) {
  bool freed = false;
  auto* object = new TSkipProbe(&freed);
  auto handle = object->GetInterface<IProbe>();
  delete object;  // the owner decides, whatever references exist
  EXPECT_TRUE(freed);
  handle.reset();  // must not touch the freed object
}

TEST(ComTools, GetObjectInterface) {
  // The flags are declared before the probes, so they are still alive when the probes' destructors
  // write to them at the end of the test.
  bool skipFreed = false, countedFreed = false, looseFreed = false;
  TSkipProbe skip(&skipFreed);
  auto counted = std::make_shared<TCountedProbe>(&countedFreed);
  TCountedProbe loose(&looseFreed);  // no shared_ptr owns it
  TComponentProbe component;
  QObject plainComponent;
  TCountedObject plain;

  auto fromSkip = GetObjectInterface(&skip);
  ASSERT_TRUE(fromSkip);
  EXPECT_EQ(std::dynamic_pointer_cast<IProbe>(fromSkip)->Probe(), 42);
  // The count stays at 1 for as long as fromSkip is held.
  EXPECT_EQ(skip.RefCount(), 1);

  auto fromCounted = GetObjectInterface(counted.get());
  ASSERT_TRUE(fromCounted);
  // One reference is the test's own and the other is fromCounted.
  EXPECT_EQ(counted.use_count(), 2);  // a real shared reference

  auto fromComponent = GetObjectInterface(&component);
  ASSERT_TRUE(fromComponent);
  EXPECT_EQ(std::dynamic_pointer_cast<IProbe>(fromComponent)->Probe(), 1);

  // A counted object outside any shared_ptr has no ownership to share, so the result is null
  // rather than a pointer that would later free a local.
  EXPECT_EQ(GetObjectInterface(&loose), nullptr);
  // The QObject and the counted object below implement no interface, which also yields null and
  // not an exception.
  EXPECT_EQ(GetObjectInterface(&plainComponent), nullptr);
  EXPECT_EQ(GetObjectInterface(&plain), nullptr);
  EXPECT_EQ(GetObjectInterface(static_cast<TObject*>(nullptr)), nullptr);
}

TEST(ComTools, FreeInternalObjectInterfaceFreesNonCountedObjects) {
  bool freed = false;
  auto* object = new TSkipProbe(&freed);
  std::shared_ptr<IProbe> probe = object->GetInterface<IProbe>();
  // The caller's pointer is cleared and the object is deleted, although its own counting would
  // never free it.
  FreeInternalObjectInterface(probe);
  EXPECT_EQ(probe, nullptr);
  EXPECT_TRUE(freed);

  std::shared_ptr<IProbe> none;
  FreeInternalObjectInterface(none);  // left alone
  EXPECT_EQ(none, nullptr);
}

TEST(ComTools, FreeInternalObjectInterfaceOnlyDropsOtherReferences) {
  bool freed = false;
  auto counted = std::make_shared<TCountedProbe>(&freed);
  std::shared_ptr<IProbe> probe = counted;
  FreeInternalObjectInterface(probe);
  EXPECT_EQ(probe, nullptr);
  EXPECT_FALSE(freed);
  // Before the call counted and probe held two references; only probe's is gone, so the object
  // lives until counted is reset.
  EXPECT_EQ(counted.use_count(), 1);
  counted.reset();
  EXPECT_TRUE(freed);
}

TEST(SimpleClasses, DeclinedOperationsRaiseTheirOwnExceptions) {
  try {
    throw ENotSupported();
  } catch (const ENotSupported& e) {
    EXPECT_EQ(e.Message(), "Not supported");
  }
  try {
    throw ENotImplemented();
  } catch (const ENotImplemented& e) {
    EXPECT_EQ(e.Message(), "Not implemented yet");
  }
}

TEST(SimpleClasses, ValueBoxes) {
  TString text("abc");
  // The clone holds its own value, so changing the source afterwards leaves it at "abc".
  auto clone = text.Clone();
  text.FValue = "changed";
  EXPECT_EQ(clone->FValue, "abc");

  // The precision counts digits without the sign, so -7 with "%.3d" becomes -007, and "%%" gives a
  // single percent sign.
  EXPECT_EQ(TString::CreateFmt("%s has %d bad block(s), %.3d%%", {QStringLiteral("disk"), 5, -7})->FValue,
            "disk has 5 bad block(s), -007%");
  // "-4" pads on the right and "4" on the left, and hexadecimal digits come out in upper case: 255
  // gives FF.
  EXPECT_EQ(TString::CreateFmt("[%-4s|%4u|%x]", {QStringLiteral("a"), 12u, 255})->FValue, "[a   |  12|FF]");
  // Both an argument of the wrong type and, below, a missing argument raise the conversion error.
  EXPECT_THROW(TString::CreateFmt("%d", {QStringLiteral("x")}), EConvertError);
  EXPECT_THROW(TString::CreateFmt("%s %s", {QStringLiteral("x")}), EConvertError);

  TVariant box(QVariant(3.5));
  EXPECT_EQ(box.FValue.toDouble(), 3.5);
}

TEST(Attributes, GetFindsOrCreatesByNameIgnoringCase) {
  QObject owner;
  TStringAttr* link = TStringAttr::Get(&owner, "AttrHelpLink");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->Value().isEmpty());
  link->SetValue("topic.html");
  EXPECT_EQ(TStringAttr::Get(&owner, "AttrHelpLink"), link);
  EXPECT_EQ(TStringAttr::Get(&owner, "attrhelplink"), link);
  EXPECT_EQ(link->parent(), &owner);

  // A newly created attribute starts at the zero, false, null or empty value of its type.
  EXPECT_EQ(TBoolAttr::Get(&owner, "B")->Value(), false);
  EXPECT_EQ(TCardinalAttr::Get(&owner, "C")->Value(), 0u);
  EXPECT_EQ(TObjectAttr::Get(&owner, "O")->Value(), nullptr);
  EXPECT_TRUE(TWideStringAttr::Get(&owner, "W")->Value().isEmpty());
}

TEST(Attributes, NameOfAnotherClassOrInvalidNameFails) {
  QObject owner;
  TStringAttr::Get(&owner, "Taken");
  // The name lookup ignores case and finds the string attribute, whose class then does not match
  // the one asked for.
  EXPECT_THROW(TBoolAttr::Get(&owner, "TAKEN"), EInvalidCast);

  // Holds 1 for "Taken". A rejected name must leave no half-made child on the owner.
  const auto before = owner.children().size();
  for (const char* bad : {"1st", "with space", "dash-ed"})
    EXPECT_THROW(TCardinalAttr::Get(&owner, bad), EComponentError) << bad;
  EXPECT_EQ(owner.children().size(), before);  // the failed ones were freed
}

TEST(Attributes, LiveAsLongAsTheirOwner) {
  auto owner = std::make_unique<QObject>();
  // QPointer turns null when its object is destroyed, so it can be checked after the owner has
  // gone.
  QPointer<TBoolAttr> flag = TBoolAttr::Get(owner.get(), "Flag");
  owner.reset();
  EXPECT_TRUE(flag.isNull());
}
