/*
 * Keeps the known drivers as a linked list of names and factories in the order they were added.
 * Lookups walk the list, and the table owns the entries.
 */
#include "dravex/drivertable.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "dravex/plugins.h"

DriverEntry::DriverEntry() : factory(nullptr), next(nullptr) { name[0] = '\0'; }

DriverTable::DriverTable() : first_entry(nullptr), numdrivers(0) {}

DriverTable::~DriverTable() {
  dravex_plugins_forget_table(this);
  DriverEntry* e = first_entry;
  while (e) {
    DriverEntry* next = e->next;
    delete e;
    e = next;
  }
}

int DriverTable::AddDriver(const char* name, DriverInitFn factory) {
  DriverEntry* e = first_entry;
  DriverEntry* last = nullptr;
  for (; e; last = e, e = e->next)
    if (strncmp(e->name, name, DRAVEX_MAX_DRIVER_NAME) == 0) break;
  if (!e) {
    e = new DriverEntry;
    if (last)
      last->next = e;
    else
      first_entry = e;
    numdrivers++;
  }
  // Reached for new and known names alike: adding a name again keeps its entry and place and
  // replaces the factory.
  strncpy(e->name, name, DRAVEX_MAX_DRIVER_NAME);
  e->name[DRAVEX_MAX_DRIVER_NAME - 1] = '\0';
  e->factory = factory;
  return 0;
}

DriverEntry* DriverTable::GetDriverEntry(const char* name) {
  if (!name) return nullptr;
  for (DriverEntry* e = first_entry; e; e = e->next)
    if (strcmp(e->name, name) == 0) return e;
  return nullptr;
}

const char* DriverTable::GetDriverName(int i) {
  if (i < 0) return nullptr;
  DriverEntry* e = first_entry;
  for (; e && i > 0; i--) e = e->next;
  return e ? e->name : nullptr;
}

// The caller frees the array but not the names, which point into the entries and last as long as
// the table.
char** DriverTable::SortDrivers() {
  // At least one slot, since malloc(0) may return null and would abort on an empty table.
  char** names = (char**)malloc((size_t)(numdrivers > 0 ? numdrivers : 1) * sizeof(char*));
  if (!names) abort();
  int n = 0;
  for (DriverEntry* e = first_entry; e; e = e->next) names[n++] = e->name;
  std::sort(names, names + n, [](const char* a, const char* b) { return strcmp(a, b) < 0; });
  return names;
}
