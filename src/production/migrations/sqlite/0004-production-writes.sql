-- A production write is the write of a key that its writer holds claimed in that order, once:
-- the key is linked to it as the entry is made, as the server's ledger_begin_write does. The rule
-- needs only the new entry, so the schema keeps it here and the ledger's statements know nothing
-- of orders. A refusal begins with the class the server's functions use (errors.cpp).
CREATE TRIGGER entries_production_write AFTER INSERT ON entries
WHEN NEW.source = 'production'
BEGIN
    SELECT RAISE(ABORT, 'LY001 生产单中没有正等着写入的这个序列号（没有取过，或者已经写过）')
        WHERE NOT EXISTS (SELECT 1 FROM order_keys k JOIN orders o ON o.id = k.order_id
            WHERE o.number = NEW.order_ref AND k.serial = NEW.serial AND k.state = 'claimed'
                AND k.entry_id IS NULL);
    SELECT RAISE(ABORT, 'LY002 这个序列号是另一个操作员取的，只有取它的操作员能写它')
        WHERE NOT EXISTS (SELECT 1 FROM order_keys k JOIN orders o ON o.id = k.order_id
            WHERE o.number = NEW.order_ref AND k.serial = NEW.serial
                AND k.operator = NEW.operator);
    UPDATE order_keys SET entry_id = NEW.id
        WHERE id = (SELECT k.id FROM order_keys k JOIN orders o ON o.id = k.order_id
            WHERE o.number = NEW.order_ref AND k.serial = NEW.serial);
END;
