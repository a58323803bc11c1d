-- Made by the ledger's step 2 before production had migrations of its own: a ledger of then
-- already has these tables, and this step then only records itself.
-- Production orders and the serials taken from them. A serial is taken by moving the order's
-- counter (next_sequence) in the same transaction that records it in order_keys, so whoever holds
-- the order's row lock (PostgreSQL) or the write lock (SQLite) sees every serial taken before;
-- the counter only grows, and the unique keys of order_keys refuse a doubled serial outright.
CREATE TABLE IF NOT EXISTS orders (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    number TEXT NOT NULL UNIQUE,
    customer TEXT NOT NULL,
    quantity INTEGER NOT NULL,
    -- The serial pattern; all three are NULL for an order imported as explicit records.
    prefix TEXT,
    first_number BIGINT,
    width INTEGER,
    created_utc TEXT NOT NULL,
    next_sequence BIGINT NOT NULL,
    net_user_count INTEGER NOT NULL,
    net_user_count_server INTEGER NOT NULL,
    net_user_count_pos INTEGER NOT NULL,
    version INTEGER NOT NULL,
    register_time_limit INTEGER NOT NULL,
    is_register INTEGER NOT NULL,
    is_remote INTEGER NOT NULL,
    is_print_bar INTEGER NOT NULL,
    is_tillra_data_trans INTEGER NOT NULL,
    ver_mobile INTEGER NOT NULL
);
-- The records of an imported order, one per key, numbered from 0.
CREATE TABLE IF NOT EXISTS order_records (
    order_id BIGINT NOT NULL REFERENCES orders (id),
    sequence BIGINT NOT NULL,
    serial TEXT NOT NULL,
    net_user_count INTEGER NOT NULL,
    net_user_count_server INTEGER NOT NULL,
    net_user_count_pos INTEGER NOT NULL,
    version INTEGER NOT NULL,
    register_time_limit INTEGER NOT NULL,
    is_register INTEGER NOT NULL,
    is_remote INTEGER NOT NULL,
    is_print_bar INTEGER NOT NULL,
    is_tillra_data_trans INTEGER NOT NULL,
    ver_mobile INTEGER NOT NULL,
    PRIMARY KEY (order_id, sequence),
    UNIQUE (order_id, serial)
);
-- Every serial ever taken from an order, with what became of its key: claimed (under way),
-- verified, failed or mismatch. entry_id is the ledger entry of its write.
CREATE TABLE IF NOT EXISTS order_keys (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    order_id BIGINT NOT NULL REFERENCES orders (id),
    sequence BIGINT NOT NULL,
    serial TEXT NOT NULL,
    state TEXT NOT NULL,
    detail TEXT NOT NULL DEFAULT '',
    taken_utc TEXT NOT NULL,
    station TEXT NOT NULL,
    operator TEXT NOT NULL,
    entry_id BIGINT,
    UNIQUE (order_id, sequence),
    UNIQUE (order_id, serial)
);
CREATE INDEX IF NOT EXISTS order_keys_state ON order_keys (order_id, state);
