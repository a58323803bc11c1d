-- Stand-in until the text rules land: refuses control characters only.
CREATE FUNCTION ledger_text_problem(p_label TEXT, p_text TEXT) RETURNS TEXT
LANGUAGE sql AS $$
    SELECT CASE WHEN p_text ~ '[[:cntrl:]]' THEN p_label || '含有控制字符，请删去。' END
$$;
CREATE FUNCTION ledger_check_text(p_label TEXT, p_text TEXT) RETURNS VOID
LANGUAGE plpgsql AS $$
DECLARE
    v_problem TEXT := ledger_text_problem(p_label, p_text);
BEGIN
    IF v_problem IS NOT NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = v_problem;
    END IF;
END;
$$;
