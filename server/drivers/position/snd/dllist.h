// A doubly linked list that owns its nodes but not its elements: the
// avoidance loop keeps its gaps and valleys in it (as pointers) and releases
// the records itself.
#ifndef DRAVEX_SND_DLLIST_H
#define DRAVEX_SND_DLLIST_H

#include "snd_util.h"

template <typename T>
class DLLNode {
 public:
  explicit DLLNode(const T& data) : m_pNext(nullptr), m_pPrev(nullptr), m_data(data) {}
  // Leaves the element alone.
  virtual ~DLLNode() {}
  DLLNode(const DLLNode&) = delete;
  DLLNode& operator=(const DLLNode&) = delete;

  DLLNode* m_pNext;
  DLLNode* m_pPrev;
  T m_data;
};

template <typename T>
class DLList {
 public:
  DLList() : m_iLength(0), m_pHead(nullptr), m_pTail(nullptr) {}
  virtual ~DLList() { clear(); }
  DLList(const DLList&) = delete;
  DLList& operator=(const DLList&) = delete;

  // Deletes every node; the elements stay the holder's.
  void clear() {
    DLLNode<T>* node = m_pHead;
    while (node) {
      DLLNode<T>* following = node->m_pNext;
      delete node;
      node = following;
    }
    m_iLength = 0;
    m_pHead = m_pTail = nullptr;
  }

  void insertAtEnd(const T& element) {
    SND_CHECK(m_pHead == nullptr || m_iLength > 0);
    DLLNode<T>* node = new DLLNode<T>(element);
    if (!m_pHead) {
      m_pHead = m_pTail = node;
    } else {
      m_pTail->m_pNext = node;
      node->m_pPrev = m_pTail;
      m_pTail = node;
    }
    m_iLength++;
  }

  DLLNode<T>* head() const { return m_pHead; }

  DLLNode<T>* next(DLLNode<T>* pNode) const {
    SND_CHECK(pNode != nullptr);
    return pNode->m_pNext;
  }

  // Unlinks and deletes the node; returns the node that followed it.
  DLLNode<T>* deleteNode(DLLNode<T>* pNode) {
    SND_CHECK(pNode != nullptr);
    DLLNode<T>* following = pNode->m_pNext;
    if (pNode->m_pPrev)
      pNode->m_pPrev->m_pNext = pNode->m_pNext;
    else
      m_pHead = pNode->m_pNext;
    if (pNode->m_pNext)
      pNode->m_pNext->m_pPrev = pNode->m_pPrev;
    else
      m_pTail = pNode->m_pPrev;
    delete pNode;
    m_iLength--;
    return following;
  }

  int m_iLength;
  DLLNode<T>* m_pHead;
  DLLNode<T>* m_pTail;
};

#endif
