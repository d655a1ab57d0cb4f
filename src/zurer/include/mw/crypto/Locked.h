#ifndef VORN_MW_CRYPTO_LOCKED_H
#define VORN_MW_CRYPTO_LOCKED_H

#include <memory>
#include <shared_mutex>

// Handles to an object behind a readers-writer lock. A Reader holds the
// lock shared, a Writer exclusively; copies of a handle share one lock,
// released when the last copy goes. Handles keep the object and the mutex
// alive, so they outlive the Locked that made them. A handle must be
// released on the thread that took it.
template <class T>
class Reader
{
public:
    Reader(std::shared_ptr<T> object, std::shared_ptr<std::shared_timed_mutex> mutex, bool lock, bool unlock)
        : m_inner(std::make_shared<InnerReader>(std::move(object), std::move(mutex), lock, unlock))
    {
    }
    virtual ~Reader() = default;

    const T& operator*() const noexcept { return *m_inner->m_object; }
    const T* operator->() const noexcept { return m_inner->m_object.get(); }
    std::shared_ptr<const T> GetShared() const noexcept { return m_inner->m_object; }

private:
    class InnerReader
    {
    public:
        InnerReader(std::shared_ptr<T> object, std::shared_ptr<std::shared_timed_mutex> mutex, bool lock, bool unlock)
            : m_object(std::move(object)), m_mutex(std::move(mutex)), m_unlock(unlock)
        {
            if (lock) m_mutex->lock_shared();
        }
        ~InnerReader()
        {
            if (m_unlock) m_mutex->unlock_shared();
        }
        InnerReader(const InnerReader&) = delete;
        InnerReader& operator=(const InnerReader&) = delete;

        std::shared_ptr<T> m_object;
        std::shared_ptr<std::shared_timed_mutex> m_mutex;
        bool m_unlock;
    };

    std::shared_ptr<InnerReader> m_inner;
};

template <class T>
class Writer : public virtual Reader<T>
{
public:
    Writer(std::shared_ptr<T> object, std::shared_ptr<std::shared_timed_mutex> mutex)
        : Reader<T>(object, mutex, false, false),
          m_inner(std::make_shared<InnerWriter>(std::move(object), std::move(mutex)))
    {
    }
    ~Writer() override = default;

    T& operator*() const noexcept { return *m_inner->m_object; }
    T* operator->() const noexcept { return m_inner->m_object.get(); }
    std::shared_ptr<T> GetShared() const noexcept { return m_inner->m_object; }

private:
    class InnerWriter
    {
    public:
        InnerWriter(std::shared_ptr<T> object, std::shared_ptr<std::shared_timed_mutex> mutex)
            : m_object(std::move(object)), m_mutex(std::move(mutex))
        {
            m_mutex->lock();
        }
        virtual ~InnerWriter() { m_mutex->unlock(); }
        InnerWriter(const InnerWriter&) = delete;
        InnerWriter& operator=(const InnerWriter&) = delete;

        std::shared_ptr<T> m_object;
        std::shared_ptr<std::shared_timed_mutex> m_mutex;
    };

    std::shared_ptr<InnerWriter> m_inner;
};

template <class T>
class Locked
{
public:
    explicit Locked(std::shared_ptr<T> object)
        : m_object(std::move(object)), m_mutex(std::make_shared<std::shared_timed_mutex>())
    {
    }
    virtual ~Locked() = default;

    // Shared access until the last copy of the handle goes.
    Reader<T> Read() const { return Reader<T>(m_object, m_mutex, true, true); }
    // Exclusive access until the last copy of the handle goes.
    Writer<T> Write() const { return Writer<T>(m_object, m_mutex); }

private:
    std::shared_ptr<T> m_object;
    std::shared_ptr<std::shared_timed_mutex> m_mutex;
};

#endif // VORN_MW_CRYPTO_LOCKED_H
