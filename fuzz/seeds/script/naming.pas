function Field(const Text, Name: string): string;
var p: Integer;
begin
  p := Pos(Name + ': ', Text);
  if p = 0 then exit;
  Result := Copy(Text, p + Length(Name) + 2, 100);
end;
var a: array[0..2] of string; i: Integer;
begin
  for i := 0 to 2 do a[i] := IntToStr(i);
  case Length(Subject) of 0: Result := ''; 1..9: Result := 'short'; else Result := Field(Subject, 'Re'); end;
  repeat Inc(i) until i > 5;
  Result := FormatDateTime('yyyymmdd', Now) + StringReplace(Result, ' ', '_', [rfReplaceAll]) + #13#10;
  _Total := i;
end.
